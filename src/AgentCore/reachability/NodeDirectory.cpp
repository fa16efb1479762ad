// The catalogue's refresh of the working list and the remembered points of "node-directory.json".
#include "AgentCore/reachability/NodeDirectory.h"

#include "ServiceManifest/PublisherNodes.h"
#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

using manifest::NodeState;
using manifest::PublisherNodes::Address;

NodeDirectoryState FileNodeDirectoryStorage::load() {
  const auto text = platform::posix::readWholeFile(location_);
  if (!text) return {};
  auto decoded = qv::decodeText<NodeDirectoryState>(*text);
  if (!decoded) return {};
  return std::move(*decoded);
}

bool FileNodeDirectoryStorage::save(const NodeDirectoryState& state) {
  // A folder that cannot be made shows in the write that follows.
  (void)platform::ensurePrivateDirectory(location_.parent_path());
  const auto encoded = qv::encodeText(state);
  if (!encoded) return false;
  return static_cast<bool>(platform::writeFileAtomically(location_, *encoded));
}

NodeDirectoryState InMemoryNodeDirectoryStorage::load() {
  std::lock_guard lock(mutex_);
  return state_;
}

bool InMemoryNodeDirectoryStorage::save(const NodeDirectoryState& state) {
  std::lock_guard lock(mutex_);
  state_ = state;
  return true;
}

NodeDirectory::NodeDirectory(std::shared_ptr<NodeDirectoryStorage> storage, std::shared_ptr<RendezvousDirectory> working,
                             std::vector<domain::RendezvousEndpoint> contourNodes)
    : storage_(std::move(storage)), working_(std::move(working)), contourNodes_(std::move(contourNodes)) {}

void NodeDirectory::loadIfNeeded(const std::unique_lock<std::mutex>&) {
  if (isLoaded_) return;
  state_ = storage_->load();
  isLoaded_ = true;
}

std::set<manifest::NodePoint> NodeDirectory::adoptedPoints() {
  std::unique_lock lock(mutex_);
  loadIfNeeded(lock);
  std::set<manifest::NodePoint> points;
  for (const auto& [id, adopted] : state_.adopted) points.insert(adopted.point);
  return points;
}

std::vector<NodeDirectory::Entry> NodeDirectory::entries(const std::optional<manifest::ServiceManifest>& manifest) {
  std::unique_lock lock(mutex_);
  loadIfNeeded(lock);
  if (!manifest) return {};
  std::set<Address> held;
  for (const auto& endpoint : working_->current().entries) held.insert(Address::of(endpoint));
  std::vector<Entry> list;
  for (const auto& node : manifest->nodes) list.push_back({node, held.contains(Address::of(node))});
  return list;
}

bool NodeDirectory::refresh(const std::optional<manifest::ServiceManifest>& manifest, bool suspended) {
  std::unique_lock lock(mutex_);
  loadIfNeeded(lock);
  if (!manifest || suspended) return false;
  std::vector<const manifest::ManifestNode*> active;
  for (const auto& node : manifest->nodes)
    if (node.state != NodeState::retired) active.push_back(&node);
  if (active.empty()) return false;

  std::set<Address> known;
  for (const auto& node : contourNodes_) known.insert(Address::of(node));
  for (const auto& [id, adopted] : state_.adopted) known.insert({manifest::PublisherNodes::normalizedHost(adopted.point.host), adopted.point.port});
  std::map<Address, manifest::ManifestNode> moved;
  for (const auto* node : active) {
    const auto remembered = state_.adopted.find(node->id);
    if (remembered == state_.adopted.end()) continue;
    const Address was{manifest::PublisherNodes::normalizedHost(remembered->second.point.host), remembered->second.point.port};
    if (was != Address::of(*node)) moved.insert_or_assign(was, *node);
  }

  const auto working = working_->current();
  auto list = manifest::PublisherNodes::reconcile(working.entries, *manifest, known, moved);

  NodeDirectoryState next;
  for (const auto* node : active) next.adopted.emplace(node->id, NodeDirectoryAdopted{manifest::NodePoint::of(*node)});
  state_ = std::move(next);
  // A failed save leaves the file as it was; the remembered points count from now on all the same.
  (void)storage_->save(state_);

  if (list == working.entries) return false;
  return working_->replaceAll(domain::RendezvousEndpoints{std::move(list)}).has_value();
}

}  // namespace qv::agent
