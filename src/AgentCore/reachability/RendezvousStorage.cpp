// Reading, setting aside and writing "rendezvous.json".
#include "AgentCore/reachability/RendezvousStorage.h"

#include <nlohmann/json.hpp>

#include "core/Coder.h"
#include "platform/datafolder/DataFolder.h"
#include "platform/posix/SystemCalls.h"

namespace qv::agent {

domain::RendezvousEndpoints FileRendezvousStorage::load() {
  const auto text = platform::posix::readWholeFile(location_);
  if (!text) return firstLaunch_;
  auto decoded = qv::decodeText<domain::RendezvousEndpoints>(*text);
  if (!decoded) {
    // Kept for the owner to look at; a failed move leaves the file where it is.
    (void)platform::setFileAside(location_, ".damaged");
    return {};
  }
  std::erase_if(decoded->entries, [](const domain::RendezvousEndpoint& each) { return !each.isValid(); });
  return std::move(*decoded);
}

std::expected<void, RendezvousStorageFailure> FileRendezvousStorage::save(const domain::RendezvousEndpoints& endpoints) {
  if (!platform::ensurePrivateDirectory(location_.parent_path())) return std::unexpected(RendezvousStorageFailure{"folder"});
  const auto encoded = qv::encodeText(endpoints);
  if (!encoded) return std::unexpected(RendezvousStorageFailure{"encode"});
  // Sorted keys, pretty-printed: nlohmann's plain object sorts its keys.
  const auto pretty = nlohmann::json::parse(*encoded).dump(2) + "\n";
  if (!platform::writeFileAtomically(location_, pretty)) return std::unexpected(RendezvousStorageFailure{"write"});
  return {};
}

domain::RendezvousEndpoints InMemoryRendezvousStorage::load() {
  std::lock_guard lock(mutex_);
  return endpoints_;
}

std::expected<void, RendezvousStorageFailure> InMemoryRendezvousStorage::save(const domain::RendezvousEndpoints& endpoints) {
  std::lock_guard lock(mutex_);
  endpoints_ = endpoints;
  return {};
}

}  // namespace qv::agent
