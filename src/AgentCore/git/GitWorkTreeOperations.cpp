// Work-tree changes of one repository: discards, conflict sides and actions on one commit.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/git/GitFailureMapping.h"
#include "core/Error.h"

namespace qv::agent {

using concurrency::Async;

namespace {

git::DiscardScope discardScope(contracts::GitDiscardScopeDTO scope) {
  switch (scope) {
    case contracts::GitDiscardScopeDTO::unstaged:
      return git::DiscardScope::unstaged;
    case contracts::GitDiscardScopeDTO::stagedAndUnstaged:
      return git::DiscardScope::stagedAndUnstaged;
    case contracts::GitDiscardScopeDTO::untracked:
      return git::DiscardScope::untracked;
  }
  return git::DiscardScope::unstaged;
}

git::CommitAction layerAction(contracts::GitCommitActionRequest::Action action) {
  using Action = contracts::GitCommitActionRequest::Action;
  switch (action) {
    case Action::resetSoft:
      return git::CommitAction::resetSoft;
    case Action::resetMixed:
      return git::CommitAction::resetMixed;
    case Action::resetHard:
      return git::CommitAction::resetHard;
    case Action::revert:
      return git::CommitAction::revert;
    case Action::cherryPick:
      return git::CommitAction::cherryPick;
  }
  return git::CommitAction::resetSoft;
}

}  // namespace

// ---- Discards and conflicts ----------------------------------------------------------------------

GitAgentService::Result<GitAgentService::Response> GitAgentService::discard(
    contracts::GitDiscardRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  std::vector<std::string> texts;
  texts.reserve(request.entries.size());
  for (const auto& entry : request.entries) texts.push_back(entry.path);
  QV_CO_TRY(auto paths, co_await writablePaths(std::move(texts), scope));
  std::vector<git::DiscardEntry> entries;
  entries.reserve(paths.size());
  for (std::size_t index = 0; index < paths.size(); ++index) {
    entries.push_back(git::DiscardEntry{std::move(paths[index]), discardScope(request.entries[index].scope)});
  }
  auto self = shared_from_this();
  WriteStep step = [self, entries = std::move(entries), scope] { return self->discarding(entries, scope); };
  WriteOrder order{wire::MessageType::gitDiscard, std::move(device), std::move(request.token)};
  co_return co_await write(std::move(order), std::move(scope), std::move(step));
}

GitAgentService::Result<std::optional<std::string>> GitAgentService::discarding(
    std::vector<git::DiscardEntry> entries, RepositoryScope scope) {
  auto discarded = co_await discardWriter(scope).discard(std::move(entries), scope.repository.root);
  if (!discarded) co_return std::unexpected(gitServiceError(discarded.error(), &scope));
  co_return std::optional<std::string>();
}

GitAgentService::Result<contracts::GitConflictDTO> GitAgentService::conflict(
    contracts::GitConflictRequest request) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  QV_CO_TRY(auto path, co_await repositoryPath(request.path, scope, PathUse::reading));
  auto read = co_await conflictResolver(scope).readConflict(path.repositoryPath, scope.repository.root);
  if (!read) co_return std::unexpected(gitServiceError(read.error(), &scope));
  co_return contracts::GitConflictDTO{
      scope.workspace.rawValue, std::move(path.path.components), std::move(read->base), std::move(read->ours),
      std::move(read->theirs),  std::move(read->merged),         read->isBinary};
}

// ---- Commit actions ------------------------------------------------------------------------------

GitAgentService::Result<GitAgentService::Response> GitAgentService::commitAction(
    contracts::GitCommitActionRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  // Resets, reverts and cherry-picks may rewrite any file of the work tree.
  QV_CO_TRY_VOID(co_await requireWholeTreeWritable(scope));
  auto self = shared_from_this();
  WriteStep step = [self, action = layerAction(request.action), commit = std::move(request.commit), scope] {
    return self->actingOnCommit(action, commit, scope);
  };
  WriteOrder order{wire::MessageType::gitCommitAction, std::move(device), std::move(request.token)};
  co_return co_await write(std::move(order), std::move(scope), std::move(step));
}

GitAgentService::Result<std::optional<std::string>> GitAgentService::actingOnCommit(git::CommitAction action,
                                                                                    std::string commit,
                                                                                    RepositoryScope scope) {
  auto done = co_await commitActions_.perform(action, std::move(commit), scope.repository.root);
  if (!done) co_return std::unexpected(gitServiceError(done.error(), &scope));
  co_return std::optional<std::string>();
}

}  // namespace qv::agent
