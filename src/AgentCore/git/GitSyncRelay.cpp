// The relay of a fetch, pull or push to the device: each progress item encoded as an answer of the
// request's stream, and an interrupted exchange logged and answered with its git failure.
#include "AgentCore/git/GitAgentService.h"

#include "AgentCore/git/GitFailureMapping.h"
#include "Concurrency/TaskHandle.h"
#include "Diagnostics/LogRedaction.h"
#include "Diagnostics/LogSubsystem.h"
#include "WireProtocol/WireCodec.h"
#include "core/Error.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;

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
