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
  // Every argument is a local: g++ 12 destroys temporaries made inside a co_await expression twice.
  domain::AIToolID tool{asked->tool};
  domain::WorkspaceID workspace{asked->workspace};
  const auto token = contracts::operationToken(asked->token);
  auto started = co_await sessions->start(std::move(tool), workspace, std::move(asked->task), token);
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
  const domain::AISessionID session{asked->session};
  const auto token = contracts::operationToken(asked->token);
  auto resumed = co_await sessions->resume(session, std::move(asked->task), token);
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
  const auto process = asked->terminalProcess();
  const auto token = contracts::operationToken(asked->token);
  auto moved = co_await sessions->continueConversation(process, token);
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
  const domain::AISessionID session{asked->session};
  const auto token = contracts::operationToken(asked->token);
  auto stopped = co_await sessions->stop(session, token);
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
