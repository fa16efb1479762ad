// The control domain's message table.
#include "AgentCore/ControlAgentService.h"

#include "AgentCore/RequestFraming.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/TerminalContracts.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {

using concurrency::Async;
using wire::MessageType;

ControlAgentService::ControlAgentService(std::shared_ptr<DelegationApproving> approvals,
                                         std::shared_ptr<ActivityFeed> journal, Leaving leaving,
                                         std::optional<AgentDiagnosticsExport> diagnostics,
                                         std::shared_ptr<LatencyEchoResponder> echo, WallClock now)
    : approvals_(std::move(approvals)),
      journal_(std::move(journal)),
      leaving_(std::move(leaving)),
      diagnostics_(std::move(diagnostics)),
      echo_(std::move(echo)),
      now_(std::move(now)) {}

domain::CapabilitySet ControlAgentService::requiredCapability(MessageType type) const {
  if (type == MessageType::agentJournal || type == MessageType::subscribeAgentJournal ||
      type == MessageType::agentDiagnostics)
    return domain::CapabilitySet::view;
  return domain::CapabilitySet();
}

Async<ServiceOutcome> ControlAgentService::handle(ServiceRequest request) {
  const auto type = request.messageType;
  if (type == MessageType::submitDelegation) co_return co_await submitDelegation(std::move(request));
  if (type == MessageType::relinquishAccess) co_return co_await leave(std::move(request));
  if (type == MessageType::agentJournal) co_return co_await journalPage(std::move(request));
  if (type == MessageType::subscribeAgentJournal) co_return co_await journalEvents(std::move(request));
  if (type == MessageType::agentDiagnostics) co_return co_await diagnosticsText(std::move(request));
  if (type == MessageType::latencyEcho && echo_)
    co_return co_await echo_->answer(std::move(request.payload), request.session.device);
  co_return ServiceOutcomeCase::unsupported{};
}

Async<ServiceOutcome> ControlAgentService::submitDelegation(ServiceRequest request) {
  if (!approvals_) co_return ServiceOutcomeCase::unsupported{};
  const wire::WireCodec codec;
  auto submission = codec.decode<wire::SubmitDelegationRequest>(request.payload);
  if (!submission) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto response = co_await approvals_->submit(std::move(submission->delegation), std::move(submission->displayName),
                                              request.session.device);
  co_return encodedOutcome(response);
}

Async<ServiceOutcome> ControlAgentService::leave(ServiceRequest request) {
  if (!leaving_) co_return ServiceOutcomeCase::unsupported{};
  co_await leaving_(request.session.device);
  co_return encodedOutcome(contracts::AcknowledgementDTO{});
}

Async<ServiceOutcome> ControlAgentService::journalPage(ServiceRequest request) {
  const wire::WireCodec codec;
  auto page = codec.decode<wire::AgentJournalRequest>(request.payload);
  if (!page) co_return failureOutcome(ServiceFailure::malformedMessage);
  std::vector<wire::AgentJournalEntryDTO> entries;
  std::optional<domain::DeviceID> excluding = request.session.device;
  if (journal_) entries = co_await journal_->entries(page->after, page->limit, std::move(excluding));
  co_return encodedOutcome(wire::AgentJournalResponse{std::move(entries), now_()});
}

Async<ServiceOutcome> ControlAgentService::journalEvents(ServiceRequest request) {
  auto [items, output] = ServiceItemStream::makeStream();
  if (!journal_) {
    output.finish();
    co_return ServiceOutcomeCase::stream{std::move(items)};
  }
  auto relay = [updates = journal_->updates(request.session.device), output](
                   concurrency::CancelToken token) mutable -> Async<void> {
    const wire::WireCodec codec;
    for (;;) {
      auto next = co_await updates.next(token);
      if (!next) break;
      // An entry that cannot be written is skipped.
      auto payload = codec.encode(*next);
      if (!payload) continue;
      auto yielded = output.yield(ServiceStreamItem{std::move(*payload), false, std::nullopt});
      if (std::holds_alternative<concurrency::yield_result::Terminated>(yielded)) break;
    }
    output.finish();
  };
  auto executor = co_await asio::this_coro::executor;
  auto task = concurrency::spawn(executor, std::move(relay));
  // The consumer going away ends the relay.
  output.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
  co_return ServiceOutcomeCase::stream{std::move(items)};
}

Async<ServiceOutcome> ControlAgentService::diagnosticsText(ServiceRequest request) {
  if (!diagnostics_) co_return ServiceOutcomeCase::unsupported{};
  // Checked before the payload is read: a delegated device never gets the log.
  if (request.session.deviceClass == DeviceClass::delegated)
    co_return failureOutcome(ServiceFailure::notPermittedForDevice);
  const wire::WireCodec codec;
  auto asked = codec.decode<wire::AgentDiagnosticsRequest>(request.payload);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  const Timestamp now = now_();
  auto exported = co_await diagnostics_->text(asked->period, now);
  co_return encodedOutcome(wire::AgentDiagnosticsResponse{std::move(exported.text), exported.truncated, now});
}

}  // namespace qv::agent
