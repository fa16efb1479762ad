// Resolves a managed process's working folder through the workspace registry and the path guard.
#include "AgentCore/processes/WorkspaceDirectories.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"

namespace qv::agent {

namespace {

domain::ProcessError refused() { return domain::ProcessErrorCase::invalidWorkingDirectory{}; }

}  // namespace

WorkspaceDirectories::WorkspaceDirectories(std::shared_ptr<WorkspaceRegistry> registry,
                                           std::shared_ptr<const PathGuard> guardian,
                                           std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : registry_(std::move(registry)), guardian_(std::move(guardian)), blocking_(std::move(blocking)) {}

std::expected<processes::WorkspaceDirectoryResolving::Resolved, domain::ProcessError> WorkspaceDirectories::resolveNow(
    WorkspaceRegistry& registry, const PathGuard& guardian, const domain::WorkspacePath& directory) {
  auto root = registry.root(directory.workspace);
  if (!root) return std::unexpected(refused());
  auto path = guardian.resolve(fmt::format("{}", fmt::join(directory.components, "/")), *root, true);
  if (!path) return std::unexpected(refused());
  return Resolved{*path, root->location(*path).string()};
}

concurrency::Async<std::expected<processes::WorkspaceDirectoryResolving::Resolved, domain::ProcessError>>
WorkspaceDirectories::resolveDirectory(domain::WorkspacePath directory) {
  auto work = [registry = registry_, guardian = guardian_, directory = std::move(directory)] {
    return resolveNow(*registry, *guardian, directory);
  };
  auto ran = co_await blocking_->run(std::move(work));
  if (!ran) co_return std::unexpected(refused());
  co_return std::move(*ran);
}

}  // namespace qv::agent
