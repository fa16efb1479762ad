// Answers to waiting sessions, and decisions on pending approvals: a rejection needs its own bit, an
// approval the bit of the pending approval's risk, and only the approval the session waits on now.
#include "AIService/AISessions.h"
#include "AgentCore/RequestFraming.h"
#include "AgentCore/ai/AIAgentService.h"
#include "AgentCore/ai/AIAgentServiceDetail.h"
#include "contracts/AIRequestContracts.h"
#include "contracts/TerminalContracts.h"
#include "core/Text.h"

namespace qv::agent {

using concurrency::Async;
using aiservice::shown;

namespace {

// The approval the session waits on now; none for a session the registry does not hold.
Async<std::optional<domain::ApprovalRequest>> pendingApproval(std::shared_ptr<ai::AISessions> sessions,
                                                              domain::AISessionID session) {
  auto tool = co_await sessions->toolSession(session);
  if (!tool) co_return std::nullopt;
  auto pending = co_await tool->pending();
  if (!pending) co_return std::nullopt;
  co_return pending->request;
}

}  // namespace

Async<ServiceOutcome> AIAgentService::answer(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::RespondRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  const auto session = shortID(asked->session);
  const auto characters = qv::text::graphemeCount(asked->text);
  auto sessions = parts_.sessions;
  const domain::AISessionID id{asked->session};
  const auto token = contracts::operationToken(asked->token);
  auto answered = co_await sessions->respond(id, std::move(asked->text), token);
  if (!answered) {
    auto refused = failure(answered.error());
    aiservice::log().notice("the answer to session %{public}s was rejected: %{public}s", {shown(session), shown(refused.code)});
    co_return failureOutcome(std::move(refused));
  }
  aiservice::log().notice("answer to session %{public}s from %{public}s: %ld characters",
                          {shown(session), shown(aiservice::deviceClassName(request.session)),
                           shown(std::to_string(characters))});
  co_return encodedOutcome(contracts::AcknowledgementDTO{});
}

Async<ServiceOutcome> AIAgentService::decide(ServiceRequest request) {
  auto asked = aiservice::decoded<contracts::DecideRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  const auto session = shortID(asked->session);
  const auto device = aiservice::deviceClassName(request.session);
  const bool approving = asked->decision == contracts::ApprovalDecisionDTO::approve;
  aiservice::log().notice("decision %{public}s for session %{public}s from %{public}s",
                          {shown(approving ? "approve" : "reject"), shown(session), shown(device)});
  const auto capabilities = request.session.capabilities;
  const domain::AISessionID id{asked->session};
  auto sessions = parts_.sessions;
  // A rejection is not checked against the pending approval here: the session decides.
  std::optional<domain::ApprovalRequest> pending;
  if (approving) pending = co_await pendingApproval(sessions, id);
  const auto refused = contracts::refusal(*asked, pending, capabilities);
  if (refused == contracts::DecisionRefusal::approvalNoLongerValid) {
    auto now = co_await pendingApproval(sessions, id);
    aiservice::log().notice("the decision is stale: pending approval is %{public}s", {shown(now ? "another" : "none")});
    co_return failureOutcome(failure(domain::AIServiceErrorCase::approvalNoLongerValid{domain::ApprovalID{asked->approval}}));
  }
  if (refused == contracts::DecisionRefusal::notPermittedForDevice) {
    if (approving) {
      aiservice::log().notice("the decision is not permitted: risk %{public}s for %{public}s",
                              {shown(std::string(qv::rawValue(pending->risk))), shown(device)});
    } else {
      aiservice::log().notice("the rejection is not permitted for %{public}s", {shown(device)});
    }
    co_return failureOutcome(ServiceFailure::notPermittedForDevice);
  }
  const auto decision = contracts::fromDTO(asked->decision);
  const domain::ApprovalID approval{asked->approval};
  const auto deviceClass = aiservice::deviceClassOf(request.session);
  const auto token = contracts::operationToken(asked->token);
  auto decided = co_await sessions->decide(decision, approval, id, deviceClass, token);
  if (!decided) {
    auto refused = failure(decided.error());
    aiservice::log().notice("the decision was rejected: %{public}s", {shown(refused.code)});
    co_return failureOutcome(std::move(refused));
  }
  aiservice::log().notice("the decision was applied");
  co_return encodedOutcome(contracts::AcknowledgementDTO{});
}

}  // namespace qv::agent
