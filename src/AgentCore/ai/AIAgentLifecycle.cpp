// The requests that create, end or remove AI sessions: start, resume, take-over, stop and the deletion
// of ended sessions' records.
#include "AIService/AISessions.h"
#include "AgentCore/RequestFraming.h"
#include "AgentCore/ai/AIAgentService.h"
#include "AgentCore/ai/AIAgentServiceDetail.h"
#include "contracts/AIRequestContracts.h"
#include "contracts/AISessionContracts.h"
#include "contracts/TerminalContracts.h"

namespace qv::agent {

using concurrency::Async;
using aiservice::shown;

Async<ServiceOutcome> AIAgentService::start(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::StartAISessionRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto sessions = parts_.sessions;
  auto started = co_await sessions->start(domain::AIToolID{asked->tool}, domain::WorkspaceID{asked->workspace},
                                          std::move(asked->task), contracts::operationToken(asked->token));
  if (!started) {
    auto refused = failure(started.error());
    aiservice::log().error("AI session did not start: %{public}s", {shown(refused.code)});
    co_return failureOutcome(std::move(refused));
  }
  aiservice::log().notice("AI session started, tier %{public}s",
                          {shown(std::string(qv::rawValue(started->tool().capabilities.tier)))});
  co_return encodedOutcome(contracts::toDTO(*started));
}

Async<ServiceOutcome> AIAgentService::resume(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::ResumeAISessionRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto sessions = parts_.sessions;
  auto resumed = co_await sessions->resume(domain::AISessionID{asked->session}, std::move(asked->task),
                                           contracts::operationToken(asked->token));
  if (!resumed) {
    auto refused = failure(resumed.error());
    aiservice::log().error("AI session did not resume: %{public}s", {shown(refused.code)});
    co_return failureOutcome(std::move(refused));
  }
  aiservice::log().notice("AI session resumed from the archive");
  co_return encodedOutcome(contracts::toDTO(*resumed));
}

// Only the process and its start time are passed on: the folder and host the device echoes are for the
// journal.
Async<ServiceOutcome> AIAgentService::takeOver(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::ContinueTerminalConversationRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto sessions = parts_.sessions;
  auto moved = co_await sessions->continueConversation(asked->terminalProcess(), contracts::operationToken(asked->token));
  if (!moved) {
    auto refused = failure(moved.error());
    aiservice::log().error("terminal conversation was not moved: %{public}s", {shown(refused.code)});
    co_return failureOutcome(std::move(refused));
  }
  co_return encodedOutcome(contracts::toDTO(*moved));
}

Async<ServiceOutcome> AIAgentService::stop(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::StopAISessionRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto sessions = parts_.sessions;
  auto stopped = co_await sessions->stop(domain::AISessionID{asked->session}, contracts::operationToken(asked->token));
  if (!stopped) co_return failureOutcome(failure(stopped.error()));
  co_return encodedOutcome(contracts::AcknowledgementDTO{});
}

Async<ServiceOutcome> AIAgentService::deleteEnded(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::DeleteAISessionsRequest>(request);
  if (!asked || !asked->isValid()) co_return failureOutcome(ServiceFailure::malformedMessage);
  std::vector<domain::AISessionID> named;
  named.reserve(asked->sessions.size());
  for (const auto& id : asked->sessions) named.push_back(domain::AISessionID{id});
  auto sessions = parts_.sessions;
  auto deletion = co_await sessions->deleteSessions(std::move(named));
  aiservice::log().notice("AI session records deleted: %{public}ld, kept running: %{public}ld",
                          {shown(std::to_string(deletion.removed.size())), shown(std::to_string(deletion.running.size()))});
  co_return encodedOutcome(contracts::toDTO(deletion));
}

}  // namespace qv::agent
