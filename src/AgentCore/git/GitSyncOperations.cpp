// Fetch, pull and push as a stream of progress items ending with the repository's status, and the relay
// of that stream to the device.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/git/GitAnswers.h"
#include "AgentCore/git/GitFailureMapping.h"
#include "Concurrency/TaskHandle.h"
#include "Diagnostics/LogRedaction.h"
#include "Diagnostics/LogSubsystem.h"
#include "WireProtocol/WireCodec.h"
#include "core/Error.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
using Phase = contracts::GitSyncProgressDTO::Phase;

namespace {

const platform::Logger& syncLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::git));
  return logger;
}

void logInterrupted(const domain::GitServiceError& error) {
  const ErrorInfo info{"GitServiceError", "git", static_cast<std::int64_t>(error.index()), std::nullopt};
  syncLog().error("the exchange was interrupted: %{public}s %{private}s",
                  {platform::publicValue(diagnostics::LogRedaction::describe(info)),
                   platform::privateValue(gitWireFailure(error).code)});
}

}  // namespace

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

Async<ServiceOutcome> GitAgentService::streamSync(ServiceRequest request) {
  auto decoded = wire::WireCodec().decode<contracts::GitSyncRequest>(request.payload.span());
  if (!decoded) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto executor = co_await asio::this_coro::executor;
  auto progress = syncProgress(std::move(*decoded), request.session.device, executor);
  auto [items, continuation] = ServiceItemStream::makeStream();
  auto relay = [progress = std::move(progress),
                continuation](concurrency::CancelToken token) mutable -> Async<void> {
    while (true) {
      auto next = co_await progress.next(token);
      if (!next) {
        logInterrupted(next.error());
        continuation.finish(gitWireFailure(next.error()));
        co_return;
      }
      if (!*next) break;
      auto payload = wire::WireCodec().encode(**next);
      if (!payload) continue;  // a value that cannot be encoded is left out
      continuation.yield(ServiceStreamItem{std::move(*payload), false, wire::MessageType::gitSync});
    }
    continuation.finish();
  };
  auto task = concurrency::spawn(executor, std::move(relay));
  continuation.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

}  // namespace qv::agent
