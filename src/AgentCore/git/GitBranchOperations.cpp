// Branches of a repository: listing, creating and switching with what becomes of local changes.
#include "AgentCore/git/GitAgentService.h"

#include <set>

#include "AgentCore/git/GitFailureMapping.h"
#include "AgentCore/git/RepositoryFiles.h"
#include "core/Error.h"

namespace qv::agent {

using concurrency::Async;
namespace Error = domain::GitServiceErrorCase;

GitAgentService::Result<contracts::GitBranchesDTO> GitAgentService::branches(
    contracts::GitBranchesRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  auto listed = co_await branchManager_.listBranches(scope.repository.root);
  if (!listed) co_return std::unexpected(gitServiceError(listed.error(), &scope));
  contracts::GitBranchesDTO answer{request.workspace, {}};
  answer.branches.reserve(listed->size());
  for (auto& branch : *listed) {
    answer.branches.push_back(contracts::GitBranchDTO{std::move(branch.name), branch.isRemote,
                                                      branch.isCurrent, std::move(branch.upstream),
                                                      branch.ahead, branch.behind});
  }
  co_return answer;
}

GitAgentService::Result<GitAgentService::Response> GitAgentService::createBranch(
    contracts::GitCreateBranchRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  // A new branch changes no file, so a read-only workspace does not stop it.
  auto self = shared_from_this();
  WriteStep step = [self, name = std::move(request.name), from = std::move(request.from), scope] {
    return self->creatingBranch(name, from, scope);
  };
  WriteOrder order{wire::MessageType::gitCreateBranch, std::move(device), std::move(request.token)};
  co_return co_await write(std::move(order), std::move(scope), std::move(step));
}

GitAgentService::Result<std::optional<std::string>> GitAgentService::creatingBranch(
    std::string name, std::optional<std::string> from, RepositoryScope scope) {
  auto created =
      co_await branchManager_.createBranch(std::move(name), std::move(from), scope.repository.root);
  if (!created) co_return std::unexpected(gitServiceError(created.error(), &scope));
  co_return std::optional<std::string>();
}

GitAgentService::Result<GitAgentService::Response> GitAgentService::switchBranch(
    contracts::GitCheckoutRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  // A switch rewrites files anywhere in the work tree, whatever becomes of local changes.
  QV_CO_TRY_VOID(co_await requireWholeTreeWritable(scope));
  auto self = shared_from_this();
  WriteStep step = [self, branch = std::move(request.branch), strategy = request.strategy, scope] {
    return self->switching(branch, strategy, scope);
  };
  WriteOrder order{wire::MessageType::gitSwitchBranch, std::move(device), std::move(request.token)};
  co_return co_await write(std::move(order), std::move(scope), std::move(step));
}

GitAgentService::Result<std::optional<std::string>> GitAgentService::switching(
    std::string branch, std::optional<contracts::GitCheckoutStrategyDTO> strategy, RepositoryScope scope) {
  using Strategy = contracts::GitCheckoutStrategyDTO;
  QV_CO_TRY(auto snapshot, co_await freshSnapshot(scope));
  const auto& root = scope.repository.root;
  if (!strategy) {
    auto switched = co_await branchManager_.switchBranch(std::move(branch), std::move(snapshot), true, root);
    if (!switched) co_return std::unexpected(gitServiceError(switched.error(), &scope));
    co_return std::optional<std::string>();
  }
  if (snapshot.operation != git::GitOperationState::clean) {
    co_return std::unexpected(Error::operationInProgress{snapshot.operation});
  }
  if (*strategy == Strategy::stash) {
    auto stashed = co_await stashes_.push("Before switching to " + branch, true, scope.repository);
    if (!stashed) co_return std::unexpected(gitServiceError(stashed.error(), &scope));
    QV_CO_TRY(snapshot, co_await freshSnapshot(scope));
  } else if (*strategy == Strategy::discard) {
    auto self = shared_from_this();
    auto gather = [self, snapshot, scope] { return self->discardEntries(snapshot, scope); };
    QV_CO_TRY(auto entries, co_await blocking<std::vector<git::DiscardEntry>>(std::move(gather)));
    auto discarded = co_await discardWriter(scope).discard(std::move(entries), root);
    if (!discarded) co_return std::unexpected(gitServiceError(discarded.error(), &scope));
    QV_CO_TRY(snapshot, co_await freshSnapshot(scope));
  }
  auto switched = co_await branchManager_.switchBranch(std::move(branch), std::move(snapshot), false, root);
  if (!switched) co_return std::unexpected(gitServiceError(switched.error(), &scope));
  co_return std::optional<std::string>();
}

GitAgentService::Plain<std::vector<git::DiscardEntry>> GitAgentService::discardEntries(
    const git::RepositorySnapshot& snapshot, const RepositoryScope& scope) const {
  std::set<std::string> changed(snapshot.status.conflicted.begin(), snapshot.status.conflicted.end());
  for (const auto& change : snapshot.status.staged) changed.insert(change.path);
  for (const auto& change : snapshot.status.unstaged) changed.insert(change.path);
  std::vector<git::DiscardEntry> entries;
  auto add = [&](const std::string& path, git::DiscardScope discardScope) -> Plain<void> {
    // Changes outside the workspace's folder are left alone.
    auto components = scope.workspaceComponents(path);
    if (!components) return {};
    auto checked = checkedPath(joinedComponents(*components), scope, PathUse::changingTree);
    if (!checked) return std::unexpected(checked.error());
    entries.push_back(git::DiscardEntry{std::move(checked->repositoryPath), discardScope});
    return {};
  };
  for (const auto& path : changed) QV_TRY_VOID(add(path, git::DiscardScope::stagedAndUnstaged));
  for (const auto& untracked : snapshot.status.untracked)
    QV_TRY_VOID(add(untracked.path, git::DiscardScope::untracked));
  return entries;
}

git::DiscardWriter GitAgentService::discardWriter(const RepositoryScope& scope) const {
  return git::DiscardWriter(parts_.runner, removingBeneathRoot(scope));
}

}  // namespace qv::agent
