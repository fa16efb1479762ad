// Resolves the working folder a device names for a managed process inside one of the owner's workspaces.
#pragma once

#include <memory>

#include "processes/ManagedRegistry.h"

namespace qv::agent {

class PathGuard;
class WorkspaceRegistry;

class WorkspaceDirectories final : public processes::WorkspaceDirectoryResolving {
 public:
  WorkspaceDirectories(std::shared_ptr<WorkspaceRegistry> registry, std::shared_ptr<const PathGuard> guardian,
                       std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  // The folder must be writable: a process writes where it runs. Every refusal (workspace not
  // registered or unavailable, a malformed path, outside the workspace after links, read-only) is
  // invalidWorkingDirectory. The absolute location is lexical below the workspace's resolved root.
  concurrency::Async<std::expected<Resolved, domain::ProcessError>> resolveDirectory(
      domain::WorkspacePath directory) override;

  // The same, on the calling thread: it reads the file system.
  static std::expected<Resolved, domain::ProcessError> resolveNow(WorkspaceRegistry& registry,
                                                                  const PathGuard& guardian,
                                                                  const domain::WorkspacePath& directory);

 private:
  std::shared_ptr<WorkspaceRegistry> registry_;
  std::shared_ptr<const PathGuard> guardian_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::agent
