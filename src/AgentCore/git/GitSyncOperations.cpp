// Fetch, pull and push as a stream of progress items ending with the repository's status.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/git/GitAnswers.h"
#include "AgentCore/git/GitFailureMapping.h"
#include "Concurrency/TaskHandle.h"
#include "core/Error.h"

namespace qv::agent {

using concurrency::Async;
using Phase = contracts::GitSyncProgressDTO::Phase;

GitAgentService::SyncStream GitAgentService::syncProgress(contracts::GitSyncRequest request,
                                                          domain::DeviceID device,
                                                          concurrency::Executor executor) {
  auto [progress, continuation] = SyncStream::makeStream();
  auto body = [self = shared_from_this(), request = std::move(request), device = std::move(device),
               continuation](concurrency::CancelToken token) mutable -> Async<void> {
    auto ran =
        co_await self->performSync(std::move(request), std::move(device), continuation, std::move(token));
    if (!ran) {
      continuation.finish(std::move(ran.error()));
    } else {
      continuation.finish();
    }
  };
  auto task = concurrency::spawn(executor, std::move(body));
  // The device's side stopped reading: the exchange stops with it, and git with the exchange.
  continuation.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  return std::move(progress);
}

GitAgentService::Result<void> GitAgentService::performSync(contracts::GitSyncRequest request,
                                                           domain::DeviceID device,
                                                           SyncStream::Continuation continuation,
                                                           concurrency::CancelToken token) {
  QV_CO_TRY(auto scope, co_await resolveScope(contracts::ref(request)));
  const auto operation = request.domainValue();
  const bool pulls = request.kind == contracts::GitSyncRequest::Kind::pull;
  // A pull rewrites files anywhere in the work tree; fetch and push leave it alone.
  if (pulls) QV_CO_TRY_VOID(co_await requireWholeTreeWritable(scope));
  auto turn = co_await gate_->enter(scope.repository.root);
  const GitWriteGate::TokenKey key{std::move(device), wire::MessageType::gitSync, scope.repository.root,
                                   request.token};
  if (gate_->isCompleted(key)) {
    auto snapshot = co_await cache_->snapshot(scope.repository);
    if (!snapshot) co_return std::unexpected(gitServiceError(snapshot.error(), &scope));
    continuation.yield({Phase::finished, std::nullopt, std::nullopt, makeStatusDTO(*snapshot, scope)});
    co_return Plain<void>();
  }
  if (pulls && operation.pullStrategy == domain::SyncOperation::PullStrategy::rebase) {
    QV_CO_TRY(auto snapshot, co_await freshSnapshot(scope));
    if (auto clean = git::requireCleanWorkingTree(snapshot); !clean) {
      co_return std::unexpected(gitServiceError(clean.error(), &scope));
    }
  }
  continuation.yield({Phase::connecting, std::nullopt, std::nullopt, std::nullopt});
  auto report = [continuation](git::SyncRunner::Progress progress) {
    // The last item carries the status; the service sends it itself.
    if (progress.phase == domain::SyncPhase::finished) return;
    continuation.yield({contracts::toDTO(progress.phase), progress.completed, progress.total, std::nullopt});
  };
  auto ran = co_await sync_.run(operation, scope.repository, std::move(report), std::move(token));
  cache_->invalidate(scope.repository);
  if (!ran) co_return std::unexpected(gitServiceError(ran.error(), &scope));
  gate_->remember(key);
  auto refreshed = co_await cache_->refresh(scope.repository);
  if (!refreshed) co_return std::unexpected(gitServiceError(refreshed.error(), &scope));
  continuation.yield({Phase::finished, std::nullopt, std::nullopt, makeStatusDTO(*refreshed, scope)});
  co_return Plain<void>();
}

}  // namespace qv::agent
