// The requests and listings of the AI area: tools, sessions and the archive, starting, answering,
// deciding, stopping and resuming sessions, terminal conversations and their take-over, session state
// events, deletion of ended sessions and slash commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/AISessionContracts.h"
#include "contracts/AIToolContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/AISession.h"
#include "domain/CapabilitySet.h"
#include "domain/Identifiers.h"
#include "domain/TranscriptEntry.h"

namespace qv::contracts {

// The operation token of a changing request: the UUID its text spells, else a fresh random one, so that
// no request is refused for its token.
domain::OperationToken operationToken(std::string_view token);

struct TerminalConversationDTO {
  std::int32_t pid = 0;
  qv::Timestamp startedAt{};
  AIToolDTO tool;
  qv::Uuid workspace;
  std::string folder;
  // The terminal application, when known.
  std::optional<std::string> host;
  // "busy", "idle" or "unknown"; any other text reads as unknown.
  std::string activity;

  // "<pid>@<start in whole milliseconds, halves away from zero>".
  std::string id() const;
  domain::TerminalProcessID terminalProcess() const { return {pid, startedAt}; }
  domain::ToolActivity toolActivity() const;
  friend bool operator==(const TerminalConversationDTO&, const TerminalConversationDTO&) = default;
};
QV_RECORD(TerminalConversationDTO, pid, startedAt, tool, workspace, folder, host, activity)

TerminalConversationDTO toDTO(const domain::TerminalConversation& conversation);

struct ListTerminalConversationsResponse {
  std::vector<TerminalConversationDTO> conversations;
  friend bool operator==(const ListTerminalConversationsResponse&,
                         const ListTerminalConversationsResponse&) = default;
};
QV_RECORD(ListTerminalConversationsResponse, conversations)

struct ContinueTerminalConversationRequest {
  std::int32_t pid = 0;
  qv::Timestamp startedAt{};
  std::string token;
  // Echoed by the device; not read.
  std::optional<std::string> folder;
  std::optional<std::string> host;

  domain::TerminalProcessID terminalProcess() const { return {pid, startedAt}; }
  friend bool operator==(const ContinueTerminalConversationRequest&,
                         const ContinueTerminalConversationRequest&) = default;
};
QV_RECORD(ContinueTerminalConversationRequest, pid, startedAt, token, folder, host)

struct AISessionStateEvent {
  qv::Uuid session;
  AISessionStateDTO state;
  std::optional<std::string> title;
  friend bool operator==(const AISessionStateEvent&, const AISessionStateEvent&) = default;
};
QV_RECORD(AISessionStateEvent, session, state, title)

// When the tool's output settled and the turn count stay with the agent.
AISessionStateEvent toDTO(const domain::AISessionEvent& event);

struct StartAISessionRequest {
  std::string tool;
  qv::Uuid workspace;
  // Passed on as sent; may be empty.
  std::string task;
  std::string token;
  friend bool operator==(const StartAISessionRequest&, const StartAISessionRequest&) = default;
};
QV_RECORD(StartAISessionRequest, tool, workspace, task, token)

struct ResumeAISessionRequest {
  qv::Uuid session;
  std::string task;
  std::string token;
  friend bool operator==(const ResumeAISessionRequest&, const ResumeAISessionRequest&) = default;
};
QV_RECORD(ResumeAISessionRequest, session, task, token)

struct TranscriptRequest {
  qv::Uuid session;
  // The last entry the device holds; none to read from the first.
  std::optional<qv::Uuid> cursor;
  friend bool operator==(const TranscriptRequest&, const TranscriptRequest&) = default;
};
QV_RECORD(TranscriptRequest, session, cursor)

struct RespondRequest {
  qv::Uuid session;
  std::string text;
  std::string token;
  friend bool operator==(const RespondRequest&, const RespondRequest&) = default;
};
QV_RECORD(RespondRequest, session, text, token)

struct DecideRequest {
  qv::Uuid session;
  qv::Uuid approval;
  ApprovalDecisionDTO decision = ApprovalDecisionDTO::reject;
  std::string token;
  friend bool operator==(const DecideRequest&, const DecideRequest&) = default;
};
QV_RECORD(DecideRequest, session, approval, decision, token)

struct StopAISessionRequest {
  qv::Uuid session;
  std::string token;
  friend bool operator==(const StopAISessionRequest&, const StopAISessionRequest&) = default;
};
QV_RECORD(StopAISessionRequest, session, token)

struct AvailableToolsResponse {
  std::vector<AIToolDTO> tools;
  friend bool operator==(const AvailableToolsResponse&, const AvailableToolsResponse&) = default;
};
QV_RECORD(AvailableToolsResponse, tools)

struct ListAISessionsResponse {
  std::vector<AISessionDTO> sessions;
  friend bool operator==(const ListAISessionsResponse&, const ListAISessionsResponse&) = default;
};
QV_RECORD(ListAISessionsResponse, sessions)

struct ListArchivedSessionsResponse {
  std::vector<AISessionDTO> sessions;
  friend bool operator==(const ListArchivedSessionsResponse&, const ListArchivedSessionsResponse&) = default;
};
QV_RECORD(ListArchivedSessionsResponse, sessions)

// Why a decision is refused before it reaches the session service, if it is.
enum class DecisionRefusal { approvalNoLongerValid, notPermittedForDevice };

// The request service's own check of a decision: an approval must be the one the session waits for, and
// the device must hold the capability for rejecting (0x2) or for approving at the waiting approval's risk
// (0x4, 0x8, 0x10).
std::optional<DecisionRefusal> refusal(const DecideRequest& request,
                                       const std::optional<domain::ApprovalRequest>& pending,
                                       domain::CapabilitySet capabilities);

struct AISessionDeletion {
  std::vector<domain::AISessionID> removed;
  std::vector<domain::AISessionID> running;
  friend bool operator==(const AISessionDeletion&, const AISessionDeletion&) = default;
};

struct DeleteAISessionsRequest {
  static constexpr std::size_t maxSessions = 200;
  std::vector<qv::Uuid> sessions;
  std::string token;

  // Names at least one session and at most maxSessions.
  bool isValid() const { return !sessions.empty() && sessions.size() <= maxSessions; }
  friend bool operator==(const DeleteAISessionsRequest&, const DeleteAISessionsRequest&) = default;
};
QV_RECORD(DeleteAISessionsRequest, sessions, token)

struct DeleteAISessionsResponse {
  std::vector<qv::Uuid> removed;
  std::vector<qv::Uuid> running;
  friend bool operator==(const DeleteAISessionsResponse&, const DeleteAISessionsResponse&) = default;
};
QV_RECORD(DeleteAISessionsResponse, removed, running)

DeleteAISessionsResponse toDTO(const AISessionDeletion& deletion);

struct SlashCommandsRequest {
  qv::Uuid session;
  friend bool operator==(const SlashCommandsRequest&, const SlashCommandsRequest&) = default;
};
QV_RECORD(SlashCommandsRequest, session)

struct SlashCommandDTO {
  QV_NESTED_ENUM(Origin, builtIn, user, project)

  std::string name;
  std::optional<std::string> hint;
  std::optional<std::string> description;
  // Any text reads; only the three origins have a case.
  std::string origin;

  static SlashCommandDTO make(std::string name, std::optional<std::string> hint,
                              std::optional<std::string> description, Origin origin);
  // Anything but a built-in command, also an origin no case names.
  bool isCustom() const { return origin != "builtIn"; }
  friend bool operator==(const SlashCommandDTO&, const SlashCommandDTO&) = default;
};
QV_RECORD(SlashCommandDTO, name, hint, description, origin)

struct SlashCommandsResponse {
  static constexpr std::size_t maxCommands = 500;
  std::string tool;
  std::vector<SlashCommandDTO> commands;
  friend bool operator==(const SlashCommandsResponse&, const SlashCommandsResponse&) = default;
};
QV_RECORD(SlashCommandsResponse, tool, commands)

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, TerminalConversationDTO, ListTerminalConversationsResponse,
    ContinueTerminalConversationRequest, AISessionStateEvent, StartAISessionRequest, ResumeAISessionRequest,
    TranscriptRequest, RespondRequest, DecideRequest, StopAISessionRequest, AvailableToolsResponse,
    ListAISessionsResponse, ListArchivedSessionsResponse, DeleteAISessionsRequest, DeleteAISessionsResponse,
    SlashCommandsRequest, SlashCommandDTO, SlashCommandsResponse)
