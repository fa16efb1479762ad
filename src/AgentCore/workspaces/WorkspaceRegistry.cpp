// The registry's list, availability and change streams.
#include "AgentCore/workspaces/WorkspaceRegistry.h"

#include <algorithm>
#include <optional>

#include "SecurityKit/SecurityAuditLog.h"
#include "core/Error.h"
#include "core/Text.h"
#include "core/Uuid.h"

namespace qv::agent {

namespace {
namespace Case = domain::WorkspaceErrorCase;
using security::SecurityEvent;

domain::Workspace workspaceOf(const files::StoredWorkspace& stored) {
  return domain::Workspace{stored.id, stored.displayName, stored.policy, stored.allowsExport};
}

}  // namespace

WorkspaceRegistry::WorkspaceRegistry(std::shared_ptr<files::WorkspaceStorage> storage,
                                     std::shared_ptr<const BookmarkResolving> bookmarks,
                                     std::shared_ptr<const files::FileSystemProbing> fileSystem,
                                     std::shared_ptr<security::SecurityAuditLog> auditLog)
    : storage_(std::move(storage)),
      bookmarks_(std::move(bookmarks)),
      fileSystem_(std::move(fileSystem)),
      auditLog_(std::move(auditLog)) {}

WorkspaceAvailability WorkspaceRegistry::availabilityOf(const files::StoredWorkspace& workspace) const {
  using namespace WorkspaceAvailabilityCase;
  auto resolved = bookmarks_->resolve(workspace.bookmark);
  if (!resolved) return unavailable{UnavailabilityReason::permissionLost};
  if (resolved->isStale) return unavailable{UnavailabilityReason::bookmarkStale};
  if (!fileSystem_->exists(resolved->url)) return unavailable{UnavailabilityReason::directoryMissing};
  return available{fileSystem_->resolvingSymlinks(resolved->url)};
}

void WorkspaceRegistry::loadIfNeeded(const Lock&) {
  // One lock for the whole load: callers arriving meanwhile wait for it and find it done.
  if (isLoaded_) return;
  for (auto& workspace : storage_->load()) {
    // A list holding an id twice keeps the first record.
    auto id = workspace.id;
    stored_.try_emplace(id, std::move(workspace));
  }
  for (const auto& [id, workspace] : stored_) availability_.insert_or_assign(id, availabilityOf(workspace));
  isLoaded_ = true;
}

RegistryResult<void> WorkspaceRegistry::save(const Lock&) {
  std::vector<files::StoredWorkspace> list;
  list.reserve(stored_.size());
  for (const auto& [id, workspace] : stored_) list.push_back(workspace);
  QV_TRY_VOID(storage_->save(list));
  return {};
}

void WorkspaceRegistry::emit(const WorkspaceChange& change) {
  std::vector<Changes::Continuation> open;
  {
    std::lock_guard lock(streams_->mutex);
    for (const auto& [key, continuation] : streams_->continuations) open.push_back(continuation);
  }
  for (const auto& continuation : open) continuation.yield(change);
}

RegistryResult<files::StoredWorkspace*> WorkspaceRegistry::find(const Lock&, const domain::WorkspaceID& workspace) {
  auto found = stored_.find(workspace);
  if (found == stored_.end()) return std::unexpected(domain::WorkspaceError{Case::unknownWorkspace{workspace}});
  return &found->second;
}

std::vector<domain::Workspace> WorkspaceRegistry::workspaces() {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  std::vector<std::pair<std::string, domain::Workspace>> keyed;
  for (const auto& [id, workspace] : stored_) keyed.emplace_back(qv::text::nfc(workspace.displayName), workspaceOf(workspace));
  // UTF-8 byte order is code-point order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<domain::Workspace> list;
  for (auto& [key, workspace] : keyed) list.push_back(std::move(workspace));
  return list;
}

RegistryResult<WorkspaceAvailability> WorkspaceRegistry::availability(const domain::WorkspaceID& workspace) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  auto found = availability_.find(workspace);
  if (found == availability_.end()) return std::unexpected(domain::WorkspaceError{Case::unknownWorkspace{workspace}});
  return found->second;
}

RegistryResult<PathGuard::Root> WorkspaceRegistry::root(const domain::WorkspaceID& workspace) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  auto stored = QV_TRY(find(lock, workspace));
  auto* available = std::get_if<WorkspaceAvailabilityCase::available>(&availability_.at(workspace));
  if (!available) return std::unexpected(domain::WorkspaceError{Case::rootUnavailable{workspace}});
  return PathGuard::Root{workspace, available->url, stored->policy};
}

WorkspaceRegistry::Changes WorkspaceRegistry::changes() {
  auto [stream, continuation] = Changes::makeStream();
  std::lock_guard lock(streams_->mutex);
  auto key = streams_->next++;
  continuation.onTermination([weak = std::weak_ptr(streams_), key](concurrency::StreamTermination) {
    auto streams = weak.lock();
    if (!streams) return;
    std::optional<Changes::Continuation> ended;
    {
      std::lock_guard termination(streams->mutex);
      auto found = streams->continuations.find(key);
      if (found == streams->continuations.end()) return;
      ended.emplace(std::move(found->second));
      streams->continuations.erase(found);
    }
    // `ended` is dropped here, outside the lock.
  });
  streams_->continuations.emplace(key, std::move(continuation));
  return std::move(stream);
}

RegistryResult<domain::Workspace> WorkspaceRegistry::add(const std::filesystem::path& folder, std::string displayName,
                                                         domain::AccessPolicy policy) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  if (!fileSystem_->exists(folder)) {
    return std::unexpected(domain::WorkspaceError{Case::rootUnavailable{domain::WorkspaceID{qv::Uuid::random()}}});
  }
  auto bookmark = QV_TRY(bookmarks_->makeBookmark(folder));
  files::StoredWorkspace stored{domain::WorkspaceID{qv::Uuid::random()}, std::move(displayName), std::move(bookmark),
                                std::move(policy), true};
  auto id = stored.id;
  auto workspace = workspaceOf(stored);
  stored_.insert_or_assign(id, std::move(stored));
  availability_.insert_or_assign(id, WorkspaceAvailabilityCase::available{fileSystem_->resolvingSymlinks(folder)});
  QV_TRY_VOID(save(lock));
  emit(WorkspaceChangeCase::added{id});
  if (auditLog_) (void)auditLog_->record(SecurityEvent::Kind::workspaceAdded, SecurityEvent::Outcome::succeeded);
  return workspace;
}

RegistryResult<void> WorkspaceRegistry::remove(const domain::WorkspaceID& workspace) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  if (stored_.erase(workspace) == 0) return {};
  availability_.erase(workspace);
  if (auto saved = save(lock); !saved) return saved;
  emit(WorkspaceChangeCase::removed{workspace});
  if (auditLog_) (void)auditLog_->record(SecurityEvent::Kind::workspaceRemoved, SecurityEvent::Outcome::succeeded);
  return {};
}

RegistryResult<void> WorkspaceRegistry::changePolicy(const Lock& lock, files::StoredWorkspace& stored,
                                                     domain::AccessPolicy policy) {
  if (stored.policy == policy) return {};
  stored.policy = std::move(policy);
  if (auto saved = save(lock); !saved) return saved;
  emit(WorkspaceChangeCase::accessChanged{stored.id});
  return {};
}

RegistryResult<void> WorkspaceRegistry::setPolicy(domain::AccessPolicy policy, const domain::WorkspaceID& workspace) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  auto stored = QV_TRY(find(lock, workspace));
  return changePolicy(lock, *stored, std::move(policy));
}

RegistryResult<void> WorkspaceRegistry::editPolicy(
    const domain::WorkspaceID& workspace,
    const std::function<domain::AccessPolicy(const domain::AccessPolicy&)>& edit) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  auto stored = QV_TRY(find(lock, workspace));
  return changePolicy(lock, *stored, edit(stored->policy));
}

RegistryResult<void> WorkspaceRegistry::setBaseMode(domain::AccessMode mode, const domain::WorkspaceID& workspace) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  auto stored = QV_TRY(find(lock, workspace));
  return changePolicy(lock, *stored, domain::AccessPolicy::build(mode, stored->policy.rules));
}

RegistryResult<void> WorkspaceRegistry::setAllowsExport(bool allowsExport, const domain::WorkspaceID& workspace) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  auto stored = QV_TRY(find(lock, workspace));
  if (stored->allowsExport == allowsExport) return {};
  stored->allowsExport = allowsExport;
  if (auto saved = save(lock); !saved) return saved;
  emit(WorkspaceChangeCase::accessChanged{workspace});
  return {};
}

RegistryResult<void> WorkspaceRegistry::rename(const domain::WorkspaceID& workspace, std::string displayName) {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  auto stored = QV_TRY(find(lock, workspace));
  stored->displayName = std::move(displayName);
  return save(lock);
}

void WorkspaceRegistry::refreshAvailability() {
  Lock lock(mutex_);
  loadIfNeeded(lock);
  for (const auto& [id, workspace] : stored_) {
    auto fresh = availabilityOf(workspace);
    auto previous = availability_.find(id);
    if (previous != availability_.end() && previous->second == fresh) continue;
    availability_.insert_or_assign(id, std::move(fresh));
    emit(WorkspaceChangeCase::availabilityChanged{id});
  }
}

}  // namespace qv::agent
