// The write flow every git change follows (check, turn, repeat, change, status) and the changes of the
// index.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/git/GitAnswers.h"
#include "AgentCore/git/GitFailureMapping.h"
#include "core/Error.h"

namespace qv::agent {

using concurrency::Async;
namespace Error = domain::GitServiceErrorCase;

// ---- Checks --------------------------------------------------------------------------------------

GitAgentService::Plain<void> GitAgentService::checkedRepositoryFolder(const RepositoryScope& scope,
                                                                      bool wholeTree) const {
  // A workspace inside a larger repository shares only part of the tree that such a write rewrites.
  if (wholeTree && !scope.prefix.empty()) return std::unexpected(Error::outsideWorkspace{});
  const auto use = wholeTree ? PathUse::changingTree : PathUse::writing;
  auto path = parts_.guardian->resolve(joinedComponents(scope.nesting), scope.root, use);
  if (!path) {
    if (std::holds_alternative<domain::WorkspaceErrorCase::readOnly>(path.error())) {
      return std::unexpected(Error::readOnlyPath{scope.workspace});
    }
    return std::unexpected(Error::outsideWorkspace{});
  }
  if (!scope.relativeComponents(*path)) return std::unexpected(Error::outsideWorkspace{});
  return {};
}

GitAgentService::Result<void> GitAgentService::requireWritable(RepositoryScope scope) {
  auto self = shared_from_this();
  auto check = [self, scope = std::move(scope)] { return self->checkedRepositoryFolder(scope, false); };
  co_return co_await blocking<void>(std::move(check));
}

GitAgentService::Result<void> GitAgentService::requireWholeTreeWritable(RepositoryScope scope) {
  auto self = shared_from_this();
  auto check = [self, scope = std::move(scope)] { return self->checkedRepositoryFolder(scope, true); };
  co_return co_await blocking<void>(std::move(check));
}

GitAgentService::Plain<std::vector<std::string>> GitAgentService::checkedPaths(
    const std::vector<std::string>& texts, const RepositoryScope& scope) const {
  std::vector<std::string> paths;
  paths.reserve(texts.size());
  for (const auto& text : texts) {
    // A folder stands for everything below it, so a read-only rule anywhere below refuses it.
    auto path = checkedPath(text, scope, PathUse::changingTree);
    if (!path) return std::unexpected(path.error());
    paths.push_back(std::move(path->repositoryPath));
  }
  return paths;
}

GitAgentService::Result<std::vector<std::string>> GitAgentService::writablePaths(
    std::vector<std::string> texts, RepositoryScope scope) {
  auto self = shared_from_this();
  auto check = [self, texts = std::move(texts), scope = std::move(scope)] {
    return self->checkedPaths(texts, scope);
  };
  co_return co_await blocking<std::vector<std::string>>(std::move(check));
}

// ---- The write flow ------------------------------------------------------------------------------

GitAgentService::Result<contracts::GitOperationResponse> GitAgentService::write(WriteOrder order,
                                                                                RepositoryScope scope,
                                                                                WriteStep step) {
  // One write at a time per repository: a repeat arriving while its first run is still going waits for
  // it here and is then answered from the token memory.
  auto turn = co_await gate_->enter(scope.repository.root);
  const GitWriteGate::TokenKey key{order.device, order.type, scope.repository.root, order.token};
  if (gate_->isCompleted(key)) {
    auto snapshot = co_await cache_->snapshot(scope.repository);
    if (!snapshot) co_return std::unexpected(gitServiceError(snapshot.error(), &scope));
    co_return contracts::GitOperationResponse{std::nullopt, makeStatusDTO(*snapshot, scope)};
  }
  auto changed = co_await step();
  if (!changed) {
    cache_->invalidate(scope.repository);
    co_return std::unexpected(changed.error());
  }
  gate_->remember(key);
  auto refreshed = co_await cache_->refresh(scope.repository);
  if (!refreshed) co_return std::unexpected(gitServiceError(refreshed.error(), &scope));
  co_return contracts::GitOperationResponse{std::move(*changed), makeStatusDTO(*refreshed, scope)};
}

GitAgentService::Result<git::RepositorySnapshot> GitAgentService::freshSnapshot(RepositoryScope scope) {
  auto refreshed = co_await cache_->refresh(scope.repository);
  if (!refreshed) co_return std::unexpected(gitServiceError(refreshed.error(), &scope));
  co_return std::move(refreshed->snapshot);
}

// ---- Staging -------------------------------------------------------------------------------------

GitAgentService::Result<contracts::GitOperationResponse> GitAgentService::stage(
    contracts::GitStageRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  QV_CO_TRY(auto paths, co_await writablePaths(request.paths, scope));
  auto self = shared_from_this();
  WriteStep step = [self, paths = std::move(paths), scope, staging = request.stage] {
    return self->indexChange(paths, staging, scope);
  };
  WriteOrder order{wire::MessageType::gitStage, std::move(device), std::move(request.token)};
  co_return co_await write(std::move(order), std::move(scope), std::move(step));
}

GitAgentService::Result<std::optional<std::string>> GitAgentService::indexChange(
    std::vector<std::string> paths, bool staging, RepositoryScope scope) {
  std::expected<void, git::GitFailure> done;
  if (staging) {
    done = co_await index_.stage(std::move(paths), scope.repository.root);
  } else {
    done = co_await index_.unstage(std::move(paths), scope.repository.root);
  }
  co_return noCommit(done, scope);
}

GitAgentService::Result<contracts::GitOperationResponse> GitAgentService::stageLines(
    contracts::GitStageLinesRequest request, domain::DeviceID device) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  std::vector<std::string> texts{request.path};
  QV_CO_TRY(auto paths, co_await writablePaths(std::move(texts), scope));
  git::LineSelection selection{{request.removedLines.begin(), request.removedLines.end()},
                               {request.addedLines.begin(), request.addedLines.end()}};
  if (selection.isEmpty()) co_return std::unexpected(Error::invalidRequest{});
  auto self = shared_from_this();
  WriteStep step = [self, path = std::move(paths.front()), selection = std::move(selection), scope,
                    direction = request.stage ? git::StagingDirection::stage : git::StagingDirection::unstage,
                    fingerprint = request.fingerprint] {
    return self->linesChange(path, selection, direction, fingerprint, scope);
  };
  WriteOrder order{wire::MessageType::gitStageLines, std::move(device), std::move(request.token)};
  co_return co_await write(std::move(order), std::move(scope), std::move(step));
}

GitAgentService::Result<std::optional<std::string>> GitAgentService::linesChange(
    std::string path, git::LineSelection selection, git::StagingDirection direction, std::string fingerprint,
    RepositoryScope scope) {
  auto done = co_await lineStager_.stage(std::move(path), std::move(selection), direction,
                                         std::move(fingerprint), scope.repository.root);
  co_return noCommit(done, scope);
}

}  // namespace qv::agent
