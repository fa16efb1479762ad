// Where a terminal of a shared folder starts: the folder (the root or a folder inside it), the name shown
// for the session, and the sandbox profile that keeps the shell from writing to the read-only parts.
#pragma once

#include <memory>

#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "TerminalService/TerminalSessions.h"

namespace qv::agent {

class WorkspaceTerminalLocator final : public terminal::TerminalWorkspaceLocating {
 public:
  WorkspaceTerminalLocator(std::shared_ptr<WorkspaceRegistry> registry, std::shared_ptr<const PathGuard> guardian,
                           std::shared_ptr<const files::FileSystemProbing> fileSystem);

  concurrency::Async<std::optional<terminal::TerminalWorkspaceLocation>> location(domain::WorkspaceID workspace) override;
  concurrency::Async<std::expected<std::optional<terminal::TerminalWorkspaceLocation>, domain::TerminalError>> location(
      domain::WorkspaceID workspace, std::string directory) override;

  // No rules for a folder shared read-write throughout; otherwise the read-only root or parts as readable
  // and the read-write parts as writable, every path with its links resolved.
  terminal::SandboxProfile sandboxProfile(const PathGuard::Root& root) const;

 private:
  std::string displayName(const domain::WorkspaceID& workspace, const std::filesystem::path& root);

  std::shared_ptr<WorkspaceRegistry> registry_;
  std::shared_ptr<const PathGuard> guardian_;
  std::shared_ptr<const files::FileSystemProbing> fileSystem_;
};

}  // namespace qv::agent
