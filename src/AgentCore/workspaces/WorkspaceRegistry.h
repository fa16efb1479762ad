// The one owner of the owner's shared folders: the stored list (loaded on first use), whether each
// folder can be reached, the resolved roots handed to the request services, and change streams.
// Calls are blocking (the storage is a file) and serialised by one mutex; request services call it
// from their blocking executors.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "Concurrency/AsyncStream.h"
#include "FileService/WorkspaceStorage.h"
#include "core/Variant.h"
#include "domain/Workspace.h"

namespace qv::security {
class SecurityAuditLog;
}

namespace qv::agent {

QV_ENUM(UnavailabilityReason, directoryMissing, permissionLost, bookmarkStale)

namespace WorkspaceAvailabilityCase {
struct available {
  std::filesystem::path url;
  friend bool operator==(const available&, const available&) = default;
};
struct unavailable {
  UnavailabilityReason reason = UnavailabilityReason::directoryMissing;
  friend bool operator==(const unavailable&, const unavailable&) = default;
};
}  // namespace WorkspaceAvailabilityCase
using WorkspaceAvailability = std::variant<WorkspaceAvailabilityCase::available, WorkspaceAvailabilityCase::unavailable>;

namespace WorkspaceChangeCase {
#define QV_WORKSPACE_CHANGE(name)                                     \
  struct name {                                                       \
    domain::WorkspaceID workspace;                                    \
    friend bool operator==(const name&, const name&) = default;       \
  };
QV_WORKSPACE_CHANGE(added)
QV_WORKSPACE_CHANGE(removed)
QV_WORKSPACE_CHANGE(accessChanged)
QV_WORKSPACE_CHANGE(availabilityChanged)
#undef QV_WORKSPACE_CHANGE
}  // namespace WorkspaceChangeCase
using WorkspaceChange = std::variant<WorkspaceChangeCase::added, WorkspaceChangeCase::removed,
                                     WorkspaceChangeCase::accessChanged, WorkspaceChangeCase::availabilityChanged>;

// A workspace failure, or the storage's or the bookmark maker's own.
using RegistryFailure = std::variant<domain::WorkspaceError, platform::posix::SystemError>;
template <class T>
using RegistryResult = std::expected<T, RegistryFailure>;

class WorkspaceRegistry {
 public:
  using Changes = concurrency::AsyncStream<WorkspaceChange>;

  WorkspaceRegistry(std::shared_ptr<files::WorkspaceStorage> storage, std::shared_ptr<const BookmarkResolving> bookmarks,
                    std::shared_ptr<const files::FileSystemProbing> fileSystem,
                    std::shared_ptr<security::SecurityAuditLog> auditLog = nullptr);

  // Sorted by display name in code-point order of the canonical (NFC) form; unavailable ones too.
  std::vector<domain::Workspace> workspaces();
  RegistryResult<WorkspaceAvailability> availability(const domain::WorkspaceID& workspace);
  RegistryResult<PathGuard::Root> root(const domain::WorkspaceID& workspace);
  // A new unbounded stream of every later change; dropped streams are forgotten.
  Changes changes();

  RegistryResult<domain::Workspace> add(const std::filesystem::path& folder, std::string displayName,
                                        domain::AccessPolicy policy);
  // An unknown workspace is no error and no change.
  RegistryResult<void> remove(const domain::WorkspaceID& workspace);
  RegistryResult<void> setPolicy(domain::AccessPolicy policy, const domain::WorkspaceID& workspace);
  // Reads, changes and stores the policy in one step under the registry's lock, so that two quick edits
  // (adding one rule, removing another) never lose one to the other.
  RegistryResult<void> editPolicy(
      const domain::WorkspaceID& workspace,
      const std::function<domain::AccessPolicy(const domain::AccessPolicy&)>& edit);
  RegistryResult<void> setBaseMode(domain::AccessMode mode, const domain::WorkspaceID& workspace);
  RegistryResult<void> setAllowsExport(bool allowsExport, const domain::WorkspaceID& workspace);
  // Saved, but announced to nobody: devices see the name with their next listing.
  RegistryResult<void> rename(const domain::WorkspaceID& workspace, std::string displayName);
  void refreshAvailability();

 private:
  using Lock = std::unique_lock<std::mutex>;
  void loadIfNeeded(const Lock&);
  WorkspaceAvailability availabilityOf(const files::StoredWorkspace& workspace) const;
  RegistryResult<void> save(const Lock&);
  void emit(const WorkspaceChange& change);
  RegistryResult<files::StoredWorkspace*> find(const Lock&, const domain::WorkspaceID& workspace);
  RegistryResult<void> changePolicy(const Lock&, files::StoredWorkspace& stored, domain::AccessPolicy policy);

  std::mutex mutex_;
  std::shared_ptr<files::WorkspaceStorage> storage_;
  std::shared_ptr<const BookmarkResolving> bookmarks_;
  std::shared_ptr<const files::FileSystemProbing> fileSystem_;
  std::shared_ptr<security::SecurityAuditLog> auditLog_;
  std::unordered_map<domain::WorkspaceID, files::StoredWorkspace> stored_;
  std::unordered_map<domain::WorkspaceID, WorkspaceAvailability> availability_;
  bool isLoaded_ = false;
    // Shared with the streams' termination hooks, which may run on any thread and after the registry.
  struct Streams {
    std::mutex mutex;
    std::map<std::uint64_t, Changes::Continuation> continuations;
    std::uint64_t next = 0;
  };
  std::shared_ptr<Streams> streams_ = std::make_shared<Streams>();
};

}  // namespace qv::agent
