// Commits, conflict resolutions and commit moves, each a change of the git write flow.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/git/GitFailureMapping.h"
#include "core/Error.h"

namespace qv::agent {

using concurrency::Async;
namespace Error = domain::GitServiceErrorCase;

namespace {

git::ConflictSide conflictSide(contracts::GitResolveRequest::Side side) {
  switch (side) {
    case contracts::GitResolveRequest::Side::ours:
      return git::ConflictSide::ours;
    case contracts::GitResolveRequest::Side::theirs:
      return git::ConflictSide::theirs;
    case contracts::GitResolveRequest::Side::remove:
      return git::ConflictSide::remove;
  }
  return git::ConflictSide::ours;
}

git::OperationAction operationAction(contracts::GitRebaseRequest::Action action) {
  if (action == contracts::GitRebaseRequest::Action::skip) return git::OperationAction::skip;
  if (action == contracts::GitRebaseRequest::Action::abort) return git::OperationAction::abort;
  return git::OperationAction::proceed;
}

}  // namespace

// ---- Commits, conflicts and commit moves ---------------------------------------------------------

GitAgentService::Result<contracts::GitOperationResponse> GitAgentService::commit(
    contracts::GitCommitRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  QV_CO_TRY_VOID(co_await requireWritable(scope));
  auto self = shared_from_this();
  WriteStep step = [self, message = std::move(request.message), scope] {
    return self->committing(message, scope);
  };
  WriteOrder order{wire::MessageType::gitCommit, std::move(device), std::move(request.token)};
  co_return co_await write(std::move(order), std::move(scope), std::move(step));
}

GitAgentService::Result<std::optional<std::string>> GitAgentService::committing(std::string message,
                                                                                RepositoryScope scope) {
  QV_CO_TRY(auto snapshot, co_await freshSnapshot(scope));
  auto made = co_await commits_.commit(std::move(message), std::move(snapshot), scope.repository.root);
  if (!made) co_return std::unexpected(gitServiceError(made.error(), &scope));
  co_return std::move(*made);
}

GitAgentService::Result<contracts::GitOperationResponse> GitAgentService::resolveConflict(
    contracts::GitResolveRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  std::vector<std::string> texts{request.path};
  QV_CO_TRY(auto paths, co_await writablePaths(std::move(texts), scope));
  if (request.text.has_value() == request.side.has_value()) {
    co_return std::unexpected(Error::commandFailed{ambiguousResolutionExitCode});
  }
  git::ConflictResolution resolution =
      request.text ? git::ConflictResolution(git::ConflictResolutionCase::text{*request.text})
                   : git::ConflictResolution(git::ConflictResolutionCase::side{conflictSide(*request.side)});
  auto self = shared_from_this();
  WriteStep step = [self, path = std::move(paths.front()), resolution = std::move(resolution), scope] {
    return self->resolving(path, resolution, scope);
  };
  WriteOrder order{wire::MessageType::gitResolveConflict, std::move(device), std::move(request.token)};
  co_return co_await write(std::move(order), std::move(scope), std::move(step));
}

GitAgentService::Result<std::optional<std::string>> GitAgentService::resolving(
    std::string path, git::ConflictResolution resolution, RepositoryScope scope) {
  auto resolver = conflictResolver(scope);
  auto done = co_await resolver.resolve(std::move(path), std::move(resolution), scope.repository.root);
  co_return noCommit(done, scope);
}

GitAgentService::Result<contracts::GitOperationResponse> GitAgentService::rebase(
    contracts::GitRebaseRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  // Every step of a rebase, merge, cherry-pick or revert may rewrite any file of the work tree.
  QV_CO_TRY_VOID(co_await requireWholeTreeWritable(scope));
  auto self = shared_from_this();
  WriteStep step = [self, action = request.action, onto = std::move(request.onto), scope] {
    return self->movingCommits(action, onto, scope);
  };
  WriteOrder order{wire::MessageType::gitMoveCommits, std::move(device), std::move(request.token)};
  co_return co_await write(std::move(order), std::move(scope), std::move(step));
}

GitAgentService::Result<std::optional<std::string>> GitAgentService::movingCommits(
    contracts::GitRebaseRequest::Action action, std::optional<std::string> onto, RepositoryScope scope) {
  QV_CO_TRY(auto snapshot, co_await freshSnapshot(scope));
  std::expected<void, git::GitFailure> done;
  if (action == contracts::GitRebaseRequest::Action::start) {
    if (!onto || onto->empty()) co_return std::unexpected(Error::invalidRevision{""});
    done = co_await rebases_.start(std::move(*onto), std::move(snapshot), scope.repository);
  } else {
    done = co_await rebases_.perform(operationAction(action), std::move(snapshot), scope.repository);
  }
  co_return noCommit(done, scope);
}

}  // namespace qv::agent
