// The permissions model, its memory in the owner's settings, and where the folders are.
#include "AgentCore/MacPermissions.h"

#include <algorithm>
#include <vector>

#include "platform/posix/SystemCalls.h"

namespace qv::agent {

using concurrency::Async;

std::string_view settingsAnchor(MacPermission permission) {
  switch (permission) {
    case MacPermission::localNetwork: return "Privacy_LocalNetwork";
    case MacPermission::documents:
    case MacPermission::desktop:
    case MacPermission::downloads: return "Privacy_FilesAndFolders";
    case MacPermission::fullDiskAccess: return "Privacy_AllFiles";
  }
  return "";
}

namespace {

// The value of one "XDG_<NAME>_DIR" line of user-dirs.dirs, with $HOME expanded.
std::optional<std::filesystem::path> userDirectory(const std::string& key, const std::string& home) {
  auto configHome = std::filesystem::path(home) / ".config";
  auto text = platform::posix::readWholeFile(configHome / "user-dirs.dirs");
  if (!text) return std::nullopt;
  std::size_t start = 0;
  while (start < text->size()) {
    auto end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    if (!line.starts_with(key + "=")) continue;
    auto value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string expanded(value);
    if (expanded.starts_with("$HOME")) expanded = home + expanded.substr(5);
    if (expanded.empty() || expanded.front() != '/') return std::nullopt;
    return std::filesystem::path(expanded);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> permissionFolder(MacPermission permission,
                                                      const platform::EnvironmentReading& environment) {
  std::string key, fallback;
  switch (permission) {
    case MacPermission::documents: key = "XDG_DOCUMENTS_DIR", fallback = "Documents"; break;
    case MacPermission::desktop: key = "XDG_DESKTOP_DIR", fallback = "Desktop"; break;
    case MacPermission::downloads: key = "XDG_DOWNLOAD_DIR", fallback = "Downloads"; break;
    case MacPermission::localNetwork:
    case MacPermission::fullDiskAccess: return std::nullopt;
  }
  auto home = environment("HOME");
  if (!home || home->empty() || home->front() != '/') return std::nullopt;
  if (auto configured = userDirectory(key, *home)) return configured;
  return std::filesystem::path(*home) / fallback;
}

std::set<MacPermission> DefaultsPermissionMemory::askedPermissions() const {
  std::set<MacPermission> asked;
  for (const auto& name : defaults_->stringList("permissions.asked").value_or(std::vector<std::string>{}))
    if (auto permission = qv::fromRaw<MacPermission>(name)) asked.insert(*permission);
  return asked;
}

void DefaultsPermissionMemory::rememberAsked(const std::set<MacPermission>& asked) {
  std::vector<std::string> names;
  for (auto permission : asked) names.emplace_back(qv::rawValue(permission));
  std::sort(names.begin(), names.end());
  defaults_->set("permissions.asked", std::move(names));
}

bool DefaultsPermissionMemory::introduced() const {
  return defaults_->boolean("permissions.introduced").value_or(false);
}

void DefaultsPermissionMemory::markIntroduced() { defaults_->set("permissions.introduced", true); }

std::shared_ptr<MacPermissionsModel> MacPermissionsModel::make(const concurrency::Executor& executor,
                                                               std::shared_ptr<MacPermissionSystem> system,
                                                               std::shared_ptr<MacPermissionMemory> memory,
                                                               bool awaitsNetworkDecision) {
  return concurrency::makeActor<MacPermissionsModel>(executor, std::move(system), std::move(memory),
                                                     awaitsNetworkDecision);
}

MacPermissionsModel::MacPermissionsModel(concurrency::Badge<MacPermissionsModel>, const concurrency::Executor& executor,
                                         std::shared_ptr<MacPermissionSystem> system,
                                         std::shared_ptr<MacPermissionMemory> memory, bool awaitsNetworkDecision)
    : Actor(executor), system_(std::move(system)), memory_(std::move(memory)) {
  asked_ = memory_->askedPermissions();
  if (awaitsNetworkDecision) networkDecided_ = asked_.contains(MacPermission::localNetwork);
  for (auto permission : qv::allCases<MacPermission>())
    statuses_[permission] = asked_.contains(permission) ? MacPermissionStatus::unknown : MacPermissionStatus::notAsked;
}

MacPermissionsModel::~MacPermissionsModel() = default;

Async<std::map<MacPermission, MacPermissionStatus>> MacPermissionsModel::statuses() {
  return onStrand(&MacPermissionsModel::statusesOnStrand);
}
Async<MacPermissionStatus> MacPermissionsModel::status(MacPermission permission) {
  return onStrand(&MacPermissionsModel::statusOnStrand, permission);
}
Async<std::optional<MacPermission>> MacPermissionsModel::requesting() {
  return onStrand(&MacPermissionsModel::requestingOnStrand);
}
Async<bool> MacPermissionsModel::needsIntroduction() { return onStrand(&MacPermissionsModel::needsIntroductionOnStrand); }
Async<void> MacPermissionsModel::refresh() { return onStrand(&MacPermissionsModel::refreshOnStrand); }
Async<void> MacPermissionsModel::request(MacPermission permission) {
  return onStrand(&MacPermissionsModel::requestOnStrand, permission);
}
Async<void> MacPermissionsModel::openSettings(MacPermission permission) {
  auto system = system_;
  co_await system->openSettings(permission);
}
Async<void> MacPermissionsModel::markIntroduced() { return onStrand(&MacPermissionsModel::markIntroducedOnStrand); }
Async<void> MacPermissionsModel::armNetworkDecision() {
  return onStrand(&MacPermissionsModel::armNetworkDecisionOnStrand);
}
Async<void> MacPermissionsModel::networkDecision() { return onStrand(&MacPermissionsModel::networkDecisionOnStrand); }

MacPermissionStatus MacPermissionsModel::statusOnStrand(MacPermission permission) const {
  auto found = statuses_.find(permission);
  return found == statuses_.end() ? MacPermissionStatus::notAsked : found->second;
}

Async<void> MacPermissionsModel::refreshOnStrand() {
  const bool probesAll = system_->probesWithoutAsking();
  for (auto permission : qv::allCases<MacPermission>()) {
    if (!probesAll && !asked_.contains(permission) && permission != MacPermission::fullDiskAccess) continue;
    const auto probed = co_await system_->status(permission);
    statuses_[permission] = probed;
  }
}

Async<void> MacPermissionsModel::requestOnStrand(MacPermission permission) {
  if (requesting_) co_return;
  requesting_ = permission;
  asked_.insert(permission);
  memory_->rememberAsked(asked_);
  if (permission == MacPermission::localNetwork) resolveNetworkDecision();
  co_await system_->request(permission);
  const auto probed = co_await system_->status(permission);
  statuses_[permission] = probed;
  requesting_.reset();
}

void MacPermissionsModel::markIntroducedOnStrand() {
  memory_->markIntroduced();
  resolveNetworkDecision();
}

void MacPermissionsModel::armNetworkDecisionOnStrand() {
  if (memory_->introduced()) return;
  if (!asked_.contains(MacPermission::localNetwork)) networkDecided_ = false;
}

Async<void> MacPermissionsModel::networkDecisionOnStrand() {
  if (networkDecided_) co_return;
  auto executor = co_await asio::this_coro::executor;
  auto park = [this](concurrency::Waiter<> waiter) { networkWaiters_.push_back(std::move(waiter)); };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

void MacPermissionsModel::resolveNetworkDecision() {
  networkDecided_ = true;
  auto waiters = std::exchange(networkWaiters_, {});
  for (auto& waiter : waiters) waiter.resume();
}

}  // namespace qv::agent
