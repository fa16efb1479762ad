// The ai domain's message table (the capability and switch each type needs, and its handler), the four
// lists, the failure mapping and the access subjects.
#include "AgentCore/ai/AIAgentService.h"

#include <array>

#include "AIService/AISessions.h"
#include "AgentCore/RequestFraming.h"
#include "AgentCore/ai/AIAgentServiceDetail.h"
#include "AgentCore/journal/AccessSubjects.h"
#include "contracts/AIErrors.h"
#include "contracts/AIRequestContracts.h"

namespace qv::agent {

using concurrency::Async;
using domain::CapabilitySet;
using wire::MessageType;

namespace {

// What each of the sixteen types needs; any other type of the ai range is refused by the handler.
struct Route {
  MessageType type;
  CapabilitySet capability;
  bool needsContinuation = false;
};

constexpr std::array<Route, 16> routes{{
    {MessageType::listAITools, CapabilitySet::view},
    {MessageType::listAISessions, CapabilitySet::view},
    {MessageType::startAISession, CapabilitySet::manageAISessions},
    {MessageType::aiTranscript, CapabilitySet::view},
    {MessageType::answerAISession, CapabilitySet::answerQuestions},
    {MessageType::decideAIApproval, CapabilitySet::view},
    {MessageType::stopAISession, CapabilitySet::manageAISessions},
    {MessageType::subscribeAISessionState, CapabilitySet::view},
    {MessageType::aiSessionArchive, CapabilitySet::view},
    {MessageType::resumeAISession, CapabilitySet::manageAISessions},
    {MessageType::listTerminalConversations, CapabilitySet::view},
    {MessageType::takeOverTerminalConversation, CapabilitySet::manageAISessions, true},
    {MessageType::aiTranscriptPage, CapabilitySet::view},
    {MessageType::aiTranscriptImage, CapabilitySet::view},
    {MessageType::deleteEndedAISessions, CapabilitySet::manageAISessions},
    {MessageType::aiSlashCommands, CapabilitySet::view},
}};

const Route* routeOf(MessageType type) {
  for (const auto& route : routes)
    if (route.type == type) return &route;
  return nullptr;
}

}  // namespace

AIAgentService::AIAgentService(Parts parts) : parts_(std::move(parts)) {}

CapabilitySet AIAgentService::requiredCapability(MessageType type) const {
  const auto* route = routeOf(type);
  return route ? route->capability : CapabilitySet::view;
}

std::optional<domain::AgentAbility> AIAgentService::requiredAbility(MessageType type) const {
  const auto* route = routeOf(type);
  if (route && route->needsContinuation) return domain::AgentAbility::continueTerminalSessions;
  return std::nullopt;
}

Async<ServiceOutcome> AIAgentService::handle(ServiceRequest request) {
  const auto type = request.messageType;
  if (type == MessageType::listAITools) co_return co_await listTools();
  if (type == MessageType::listAISessions) co_return co_await listSessions();
  if (type == MessageType::aiSessionArchive) co_return co_await listArchive();
  if (type == MessageType::listTerminalConversations) co_return co_await listTerminalConversations();
  if (type == MessageType::startAISession) co_return co_await start(std::move(request));
  if (type == MessageType::resumeAISession) co_return co_await resume(std::move(request));
  if (type == MessageType::takeOverTerminalConversation) co_return co_await takeOver(std::move(request));
  if (type == MessageType::stopAISession) co_return co_await stop(std::move(request));
  if (type == MessageType::deleteEndedAISessions) co_return co_await deleteEnded(std::move(request));
  if (type == MessageType::answerAISession) co_return co_await answer(std::move(request));
  if (type == MessageType::decideAIApproval) co_return co_await decide(std::move(request));
  if (type == MessageType::aiTranscript) co_return co_await transcript(std::move(request));
  if (type == MessageType::aiTranscriptPage) co_return co_await transcriptPage(std::move(request));
  if (type == MessageType::aiTranscriptImage) co_return co_await transcriptImage(std::move(request));
  if (type == MessageType::aiSlashCommands) co_return co_await slashCommands(std::move(request));
  // The registry is asked first, so no event after the request is lost.
  if (type == MessageType::subscribeAISessionState) co_return subscribeToStates();
  co_return ServiceOutcomeCase::unsupported{};
}

// MARK: Failures and names

ServiceFailure AIAgentService::failure(const domain::AIServiceError& error) {
  auto payload = contracts::aiErrorPayload(error);
  return ServiceFailure{std::move(payload.code), std::move(payload.domain), false, std::nullopt};
}

ServiceFailure AIAgentService::failure(std::string_view code) {
  return ServiceFailure{std::string(code), std::string(contracts::AIErrorCode::domain), false, std::nullopt};
}

std::string AIAgentService::shortID(const qv::Uuid& session) { return session.text().substr(0, 8); }

// MARK: The lists

Async<ServiceOutcome> AIAgentService::listTools() {
  auto sessions = parts_.sessions;
  contracts::AvailableToolsResponse answer;
  for (const auto& tool : co_await sessions->availableTools()) answer.tools.push_back(contracts::toDTO(tool));
  co_return encodedOutcome(answer);
}

Async<ServiceOutcome> AIAgentService::listSessions() {
  auto sessions = parts_.sessions;
  contracts::ListAISessionsResponse answer;
  for (const auto& session : co_await sessions->sessions()) answer.sessions.push_back(contracts::toDTO(session));
  co_return encodedOutcome(answer);
}

Async<ServiceOutcome> AIAgentService::listArchive() {
  auto sessions = parts_.sessions;
  contracts::ListArchivedSessionsResponse answer;
  for (const auto& session : co_await sessions->archivedSessions()) answer.sessions.push_back(contracts::toDTO(session));
  co_return encodedOutcome(answer);
}

Async<ServiceOutcome> AIAgentService::listTerminalConversations() {
  auto sessions = parts_.sessions;
  contracts::ListTerminalConversationsResponse answer;
  for (const auto& conversation : co_await sessions->terminalConversations())
    answer.conversations.push_back(contracts::toDTO(conversation));
  co_return encodedOutcome(answer);
}

// MARK: Access subjects

std::optional<AccessSubject> AIAgentService::accessSubject(const ServiceRequest& request) const {
  return accessReferences_.resolve(
      AccessSubjects::ai(PeekedRequest{request.messageType, request.payload.span(), request.isBinary}));
}

std::optional<AccessSubject> AIAgentService::accessSubject(const ServiceRequest& request,
                                                           const ServiceOutcome& outcome) const {
  auto subject = accessSubject(request);
  PeekedResponse response;
  if (const auto* answered = std::get_if<ServiceOutcomeCase::response>(&outcome)) response = answered->payload.span();
  for (const auto& [session, remembered] : AccessSubjects::announcedAISessions(response))
    accessReferences_.remember(remembered, session);
  return subject;
}

}  // namespace qv::agent
