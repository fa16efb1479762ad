// Conversions and checks of the AI area's requests and listings.
#include "contracts/AIRequestContracts.h"

#include <cmath>

#include "core/Coder.h"
#include "domain/CapabilitySet.h"

namespace qv::contracts {

domain::OperationToken operationToken(std::string_view token) {
  if (auto parsed = qv::Uuid::parse(token)) return domain::OperationToken{*parsed};
  return domain::OperationToken{qv::Uuid::random()};
}

std::string TerminalConversationDTO::id() const {
  const auto microseconds = startedAt.time_since_epoch().count();
  // Whole milliseconds, halves away from zero.
  const auto milliseconds =
      static_cast<std::int64_t>(std::llround(static_cast<long double>(microseconds) / 1000.0L));
  return std::to_string(pid) + "@" + std::to_string(milliseconds);
}

domain::ToolActivity TerminalConversationDTO::toolActivity() const {
  if (activity == "busy") return domain::ToolActivity::busy;
  if (activity == "idle") return domain::ToolActivity::idle;
  return domain::ToolActivity::unknown;
}

TerminalConversationDTO toDTO(const domain::TerminalConversation& conversation) {
  return {conversation.id.pid,
          conversation.id.startedAt,
          toDTO(conversation.tool),
          conversation.workspace.rawValue,
          conversation.folder,
          conversation.host,
          std::string(qv::rawValue(conversation.activity))};
}

AISessionStateEvent toDTO(const domain::AISessionEvent& event) {
  return {event.session().rawValue, toDTO(event.state(), event.pause()), event.title()};
}

std::optional<DecisionRefusal> refusal(const DecideRequest& request,
                                       const std::optional<domain::ApprovalRequest>& pending,
                                       domain::CapabilitySet capabilities) {
  if (request.decision == ApprovalDecisionDTO::reject) {
    if (!capabilities.contains(domain::CapabilitySet::rejectApprovals))
      return DecisionRefusal::notPermittedForDevice;
    return std::nullopt;
  }
  if (!pending || pending->id.rawValue != request.approval) return DecisionRefusal::approvalNoLongerValid;
  if (!capabilities.contains(domain::CapabilitySet::approval(pending->risk)))
    return DecisionRefusal::notPermittedForDevice;
  return std::nullopt;
}

DeleteAISessionsResponse toDTO(const AISessionDeletion& deletion) {
  DeleteAISessionsResponse dto;
  for (const auto& id : deletion.removed) dto.removed.push_back(id.rawValue);
  for (const auto& id : deletion.running) dto.running.push_back(id.rawValue);
  return dto;
}

SlashCommandDTO SlashCommandDTO::make(std::string name, std::optional<std::string> hint,
                                      std::optional<std::string> description, Origin origin) {
  return {std::move(name), std::move(hint), std::move(description), std::string(qv::rawValue(origin))};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, TerminalConversationDTO, ListTerminalConversationsResponse,
    ContinueTerminalConversationRequest, AISessionStateEvent, StartAISessionRequest, ResumeAISessionRequest,
    TranscriptRequest, RespondRequest, DecideRequest, StopAISessionRequest, AvailableToolsResponse,
    ListAISessionsResponse, ListArchivedSessionsResponse, DeleteAISessionsRequest, DeleteAISessionsResponse,
    SlashCommandsRequest, SlashCommandDTO, SlashCommandsResponse)
