// Shared folders as terminal locations.
#include "AgentCore/terminal/WorkspaceTerminalLocator.h"

namespace qv::agent {

using concurrency::Async;
namespace fs = std::filesystem;

WorkspaceTerminalLocator::WorkspaceTerminalLocator(std::shared_ptr<WorkspaceRegistry> registry,
                                                   std::shared_ptr<const PathGuard> guardian,
                                                   std::shared_ptr<const files::FileSystemProbing> fileSystem)
    : registry_(std::move(registry)), guardian_(std::move(guardian)), fileSystem_(std::move(fileSystem)) {}

std::string WorkspaceTerminalLocator::displayName(const domain::WorkspaceID& workspace, const fs::path& root) {
  for (const auto& each : registry_->workspaces()) {
    if (each.id == workspace) return each.displayName;
  }
  return root.filename().string();
}

terminal::SandboxProfile WorkspaceTerminalLocator::sandboxProfile(const PathGuard::Root& root) const {
  const auto& policy = root.policy;
  if (policy.base == domain::AccessMode::readWrite && !policy.hasReadOnlyParts()) return {};
  const fs::path resolvedRoot = fileSystem_->resolvingSymlinks(root.url);
  std::vector<std::string> readable;
  std::vector<std::string> writable;
  if (policy.base == domain::AccessMode::readOnly) readable.push_back(resolvedRoot.string());
  for (const auto& rule : policy.rules) {
    fs::path path = resolvedRoot;
    for (const auto& component : rule.components) path /= component;
    const std::string resolved = fileSystem_->resolvingSymlinks(path).string();
    (domain::isWritable(rule.mode) ? writable : readable).push_back(resolved);
  }
  return terminal::SandboxProfile(readable, writable);
}

Async<std::optional<terminal::TerminalWorkspaceLocation>> WorkspaceTerminalLocator::location(domain::WorkspaceID workspace) {
  auto root = registry_->root(workspace);
  if (!root) co_return std::nullopt;
  co_return terminal::TerminalWorkspaceLocation{root->url, displayName(workspace, root->url), sandboxProfile(*root)};
}

Async<std::expected<std::optional<terminal::TerminalWorkspaceLocation>, domain::TerminalError>>
WorkspaceTerminalLocator::location(domain::WorkspaceID workspace, std::string directory) {
  using Result = std::expected<std::optional<terminal::TerminalWorkspaceLocation>, domain::TerminalError>;
  auto root = registry_->root(workspace);
  if (!root) co_return Result{std::nullopt};
  auto path = guardian_->resolve(directory, *root, false);
  if (!path) co_return std::unexpected(domain::TerminalErrorCase::invalidDirectory{});
  const fs::path folder = root->location(*path);
  if (!fileSystem_->isDirectory(folder)) co_return std::unexpected(domain::TerminalErrorCase::invalidDirectory{});
  const std::string name = folder == root->url ? displayName(workspace, root->url) : folder.filename().string();
  co_return Result{terminal::TerminalWorkspaceLocation{folder, name, sandboxProfile(*root)}};
}

}  // namespace qv::agent
