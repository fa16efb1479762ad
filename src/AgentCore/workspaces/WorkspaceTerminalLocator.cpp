// Locations from the registry's root and the path guard; sandbox rules from the access policy.
#include "AgentCore/workspaces/WorkspaceTerminalLocator.h"

namespace qv::agent {

using concurrency::Async;
namespace fs = std::filesystem;

namespace {

fs::path resolvedPath(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::weakly_canonical(path, error);
  return error ? path : resolved;
}

std::string lastName(const fs::path& path) {
  auto trimmed = path;
  if (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  return trimmed.filename().string();
}

}  // namespace

terminal::SandboxProfile WorkspaceTerminalLocator::sandboxProfile(const fs::path& root, const domain::AccessPolicy& policy) {
  if (!policy.hasReadOnlyParts()) return terminal::SandboxProfile{};
  const auto resolvedRoot = resolvedPath(root);
  std::vector<std::string> readable;
  std::vector<std::string> writable;
  if (!domain::isWritable(policy.base)) readable.push_back(resolvedRoot.string());
  for (const auto& rule : policy.rules) {
    auto folder = resolvedRoot;
    for (const auto& component : rule.components) folder /= component;
    auto path = resolvedPath(folder).string();
    (domain::isWritable(rule.mode) ? writable : readable).push_back(std::move(path));
  }
  return terminal::SandboxProfile(readable, writable);
}

std::optional<std::string> WorkspaceTerminalLocator::displayName(const domain::WorkspaceID& workspace) const {
  for (const auto& known : registry_->workspaces()) {
    if (known.id == workspace) return known.displayName;
  }
  return std::nullopt;
}

WorkspaceTerminalLocator::Located WorkspaceTerminalLocator::locate(const domain::WorkspaceID& workspace,
                                                                   const std::optional<std::string>& directory) const {
  auto root = registry_->root(workspace);
  if (!root) return std::optional<terminal::TerminalWorkspaceLocation>();
  auto folder = root->url;
  if (directory) {
    auto path = guardian_->resolve(*directory, *root, false);
    if (!path) return std::unexpected(domain::TerminalErrorCase::invalidDirectory{});
    folder = root->location(*path);
    if (!fileSystem_->isDirectory(folder)) return std::unexpected(domain::TerminalErrorCase::invalidDirectory{});
  }
  terminal::TerminalWorkspaceLocation location;
  location.directory = folder;
  if (folder == root->url) {
    location.displayName = displayName(workspace).value_or(lastName(root->url));
  } else {
    location.displayName = lastName(folder);
  }
  location.sandbox = sandboxProfile(root->url, root->policy);
  return location;
}

Async<std::optional<terminal::TerminalWorkspaceLocation>> WorkspaceTerminalLocator::location(domain::WorkspaceID workspace) {
  auto job = [self = shared_from_this(), workspace] { return self->locate(workspace, std::nullopt); };
  auto located = co_await blocking_->run(std::move(job));
  if (!located || !*located) co_return std::nullopt;
  co_return std::move(**located);
}

Async<std::expected<std::optional<terminal::TerminalWorkspaceLocation>, domain::TerminalError>>
WorkspaceTerminalLocator::location(domain::WorkspaceID workspace, std::string directory) {
  auto job = [self = shared_from_this(), workspace, directory = std::move(directory)] {
    return self->locate(workspace, directory);
  };
  auto located = co_await blocking_->run(std::move(job));
  if (!located) co_return std::optional<terminal::TerminalWorkspaceLocation>();
  co_return std::move(*located);
}

}  // namespace qv::agent
