// Roots are opened at the registry's resolved folder; paths are judged against that same folder.
#include "AgentCore/workspaces/RegistryArchiveWorkspaces.h"

namespace qv::agent {

std::optional<files::ArchiveWorkspaceRoot> RegistryArchiveWorkspaces::openRoot(
    const domain::WorkspaceID& workspace) const {
  auto root = registry_->root(workspace);
  if (!root) return std::nullopt;
  auto folder = files::RootFolder::open(root->url);
  if (!folder) return std::nullopt;
  return files::ArchiveWorkspaceRoot{workspace, std::move(*folder), root->policy};
}

concurrency::Async<std::optional<files::ArchiveWorkspaceRoot>> RegistryArchiveWorkspaces::root(
    domain::WorkspaceID workspace) {
  co_return openRoot(workspace);
}

PathGuard::Root RegistryArchiveWorkspaces::guardRoot(const files::ArchiveWorkspaceRoot& root) {
  return PathGuard::Root{root.workspace, root.folder->path(), root.policy};
}

std::expected<domain::WorkspacePath, domain::WorkspaceError> RegistryArchiveWorkspaces::resolve(
    std::string_view path, const files::ArchiveWorkspaceRoot& root, files::PathUse use) const {
  return guard_.resolve(path, guardRoot(root), use);
}

bool RegistryArchiveWorkspaces::allowsWriting(const domain::WorkspacePath& path,
                                              const files::ArchiveWorkspaceRoot& root) const {
  return guard_.allowsWriting(path, guardRoot(root));
}

}  // namespace qv::agent
