// The streamed answers of the processes domain (process-list watches, managed logs, managed changes) and
// the port's streams they read. Each relay takes its next value only once the reader has taken the last
// one, so a slow reader leaves the bound to the source: an observer keeps its newest list, a log store
// drops its oldest chunks and marks the gap.
#include "AgentCore/processes/ProcessAgentService.h"

#include "AgentCore/ServiceStreamRelay.h"
#include "Concurrency/TaskHandle.h"
#include "WireProtocol/WireCodec.h"
#include "processes/LogStore.h"
#include "processes/ManagedRegistry.h"
#include "processes/ProcessObserver.h"

namespace qv::agent {

using concurrency::Async;
using concurrency::CancelToken;
using domain::ProcessError;
using wire::MessageType;

namespace {

template <class T>
std::optional<T> same(T value) {
  return std::optional<T>(std::move(value));
}

ProcessError sameError(ProcessError error) { return error; }

template <class T>
std::optional<ServiceStreamItem> jsonItem(const T& value, MessageType type) {
  auto payload = wire::WireCodec().encode(value);
  if (!payload) return std::nullopt;
  return ServiceStreamItem{std::move(*payload), false, type};
}

}  // namespace

// MARK: The port's streams

ProcessAgentService::SnapshotStream ProcessAgentService::observe(qv::Duration interval, bool includeForeign) {
  auto [stream, sink] = SnapshotStream::makeStream();
  auto body = [observer = parts_.observer, interval, includeForeign, sink](CancelToken token) -> Async<void> {
    auto source = std::make_shared<SnapshotStream>(co_await observer->subscribe(interval, includeForeign));
    co_await relayStream(source, sink, &same<std::vector<domain::ProcessSnapshot>>, &sameError, token);
  };
  stopWithSink(sink, concurrency::spawn(parts_.executor, std::move(body)));
  return std::move(stream);
}

ProcessAgentService::LogStream ProcessAgentService::logs(domain::ManagedProcessID process,
                                                         std::optional<std::uint64_t> fromSequence) {
  auto [stream, sink] = LogStream::makeStream();
  auto body = [registry = parts_.registry, process, fromSequence, sink](CancelToken token) -> Async<void> {
    auto store = co_await registry->logs(process);
    if (!store) {
      sink.finish(store.error());
      co_return;
    }
    auto source = std::make_shared<LogStream>(co_await (*store)->subscribe(fromSequence));
    co_await relayStream(source, sink, &same<domain::LogChunk>, &sameError, token);
  };
  stopWithSink(sink, concurrency::spawn(parts_.executor, std::move(body)));
  return std::move(stream);
}

// MARK: The wire's streams

ServiceOutcome ProcessAgentService::watchProcesses(const ServiceRequest& request) {
  auto asked = wire::WireCodec().decode<contracts::ObserveProcessesRequest>(request.payload.span());
  if (!asked) return failureOutcome(ServiceFailure::malformedMessage);
  const auto interval =
      std::chrono::milliseconds(contracts::ProcessObservationLimits::clamp(asked->intervalMilliseconds));
  auto source = std::make_shared<SnapshotStream>(observe(interval, asked->includeForeign));
  auto [items, sink] = ServiceItemStream::makeStream();
  auto convert = [weak = weak_from_this()](std::vector<domain::ProcessSnapshot> processes) {
    auto self = weak.lock();
    const auto takenAt = self ? self->now() : SystemClock::shared().now();
    return jsonItem(contracts::toDTO(processes, takenAt), MessageType::watchProcesses);
  };
  auto body = [source, sink, convert](CancelToken token) -> Async<void> {
    co_await relayStream(source, sink, convert, &ProcessAgentService::failure, token);
  };
  stopWithSink(sink, concurrency::spawn(parts_.executor, std::move(body)));
  return ServiceOutcomeCase::stream{std::move(items)};
}

ServiceOutcome ProcessAgentService::streamLogs(const ServiceRequest& request) {
  auto asked = wire::WireCodec().decode<contracts::ManagedLogsRequest>(request.payload.span());
  if (!asked) return failureOutcome(ServiceFailure::malformedMessage);
  auto source = std::make_shared<LogStream>(logs(domain::ManagedProcessID{asked->process}, asked->fromSequence));
  auto [items, sink] = ServiceItemStream::makeStream();
  auto convert = [](domain::LogChunk chunk) {
    return std::optional(
        ServiceStreamItem{contracts::ManagedLogFraming::encode(chunk), true, MessageType::readProcessLogs});
  };
  auto body = [source, sink, convert](CancelToken token) -> Async<void> {
    co_await relayStream(source, sink, convert, &ProcessAgentService::failure, token);
  };
  stopWithSink(sink, concurrency::spawn(parts_.executor, std::move(body)));
  return ServiceOutcomeCase::stream{std::move(items)};
}

ServiceOutcome ProcessAgentService::subscribeToChanges() {
  auto source = std::make_shared<ChangeStream>(changes());
  auto [items, sink] = ServiceItemStream::makeStream();
  auto convert = [](contracts::ManagedProcessChange change) {
    return jsonItem(contracts::stateEvent(change), MessageType::subscribeProcessState);
  };
  auto body = [source, sink, convert](CancelToken token) -> Async<void> {
    co_await relayStream(source, sink, convert, &ProcessAgentService::failure, token);
  };
  stopWithSink(sink, concurrency::spawn(parts_.executor, std::move(body)));
  return ServiceOutcomeCase::stream{std::move(items)};
}

}  // namespace qv::agent
