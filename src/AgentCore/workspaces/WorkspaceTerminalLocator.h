// Where a terminal of a workspace starts: the folder, the name shown for it, and the sandbox that keeps
// the shell from writing to the workspace's read-only parts.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "TerminalService/TerminalSessions.h"

namespace qv::agent {

class WorkspaceTerminalLocator final : public terminal::TerminalWorkspaceLocating,
                                       public std::enable_shared_from_this<WorkspaceTerminalLocator> {
 public:
  // The registry and the file system are reached on `blocking`.
  WorkspaceTerminalLocator(std::shared_ptr<WorkspaceRegistry> registry, std::shared_ptr<const PathGuard> guardian,
                           std::shared_ptr<const files::FileSystemProbing> fileSystem,
                           std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
      : registry_(std::move(registry)),
        guardian_(std::move(guardian)),
        fileSystem_(std::move(fileSystem)),
        blocking_(std::move(blocking)) {}

  concurrency::Async<std::optional<terminal::TerminalWorkspaceLocation>> location(domain::WorkspaceID workspace) override;
  concurrency::Async<std::expected<std::optional<terminal::TerminalWorkspaceLocation>, domain::TerminalError>> location(
      domain::WorkspaceID workspace, std::string directory) override;

  // No rules for a writable workspace without read-only parts; otherwise the link-resolved root when it
  // is read-only, and each rule's link-resolved folder as readable or writable.
  static terminal::SandboxProfile sandboxProfile(const std::filesystem::path& root, const domain::AccessPolicy& policy);

 private:
  using Located = std::expected<std::optional<terminal::TerminalWorkspaceLocation>, domain::TerminalError>;
  Located locate(const domain::WorkspaceID& workspace, const std::optional<std::string>& directory) const;
  std::optional<std::string> displayName(const domain::WorkspaceID& workspace) const;

  std::shared_ptr<WorkspaceRegistry> registry_;
  std::shared_ptr<const PathGuard> guardian_;
  std::shared_ptr<const files::FileSystemProbing> fileSystem_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::agent
