// The archive operations' view of the shared folders, served by the registry and the path guard.
#pragma once

#include <memory>

#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "FileService/ArchiveOperations.h"

namespace qv::agent {

class RegistryArchiveWorkspaces final : public files::ArchiveWorkspaces {
 public:
  RegistryArchiveWorkspaces(std::shared_ptr<WorkspaceRegistry> registry, PathGuard guard)
      : registry_(std::move(registry)), guard_(std::move(guard)) {}

  // The registry's root opened as a folder descriptor; none when unknown, unavailable or not openable.
  concurrency::Async<std::optional<files::ArchiveWorkspaceRoot>> root(domain::WorkspaceID workspace) override;
  std::expected<domain::WorkspacePath, domain::WorkspaceError> resolve(
      std::string_view path, const files::ArchiveWorkspaceRoot& root, files::PathUse use) const override;
  bool allowsWriting(const domain::WorkspacePath& path, const files::ArchiveWorkspaceRoot& root) const override;

  // Synchronous form of root(), for callers already on a blocking executor.
  std::optional<files::ArchiveWorkspaceRoot> openRoot(const domain::WorkspaceID& workspace) const;

 private:
  static PathGuard::Root guardRoot(const files::ArchiveWorkspaceRoot& root);

  std::shared_ptr<WorkspaceRegistry> registry_;
  PathGuard guard_;
};

}  // namespace qv::agent
