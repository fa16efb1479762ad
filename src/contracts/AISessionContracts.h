// The payloads of AI sessions: approvals, the agent's notices, session states and sessions, with their
// conversions from and to the AI domain model.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "contracts/AIToolContracts.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/AISession.h"
#include "domain/ApprovalRequest.h"
#include "domain/SessionWording.h"

namespace qv::contracts {

QV_ENUM(DetectionConfidenceDTO, exact, heuristic)

// One pending approval; "origin" is left out when absent.
struct ApprovalRequestDTO {
  qv::Uuid id;
  ProposedActionDTO action;
  std::string description;
  ApprovalRiskDTO risk = ApprovalRiskDTO::low;
  DetectionConfidenceDTO confidence = DetectionConfidenceDTO::exact;
  std::optional<std::string> origin;

  // The device classes that may decide it (not sent).
  domain::DeviceClasses permittedDeviceClasses() const;
  friend bool operator==(const ApprovalRequestDTO&, const ApprovalRequestDTO&) = default;
};
QV_RECORD(ApprovalRequestDTO, id, action, description, risk, confidence, origin)

ApprovalRequestDTO toDTO(const domain::ApprovalRequest& request);

// A notice of the agent's own. Any kind text reads; only the ten known kinds have a text and a notice.
struct ProductNoticeDTO {
  QV_NESTED_ENUM(Kind, resumedSession, nothingToResume, previousThreadLost, toolIsIdle, toolAwaitsAnswer,
                 stoppedByUser, questionCancelled, exitCode, continuedFromTerminal, newConversation)

  std::string kind;
  // A title, or the exit code in decimal.
  std::optional<std::string> value;

  // The notice's fixed English text; empty for an unknown kind.
  std::string text() const;
  // The domain notice, or none when the kind is unknown or an exit code is not a number.
  std::optional<domain::ProductNotice> notice() const;

  friend bool operator==(const ProductNoticeDTO&, const ProductNoticeDTO&) = default;
};
QV_RECORD(ProductNoticeDTO, kind, value)

ProductNoticeDTO toDTO(const domain::ProductNotice& notice);
// The display text of a wording, and its notice when the agent phrased it.
std::pair<std::string, std::optional<ProductNoticeDTO>> textAndNotice(const domain::SessionWording& wording);

// What an AI session is doing, with the text, approval or notice of that state.
struct AISessionStateDTO {
  QV_NESTED_ENUM(Kind, starting, working, awaitingInput, awaitingApproval, finished, failed, stopped)
  // Why a session that awaits input waits; "unknown" stands for any other text.
  QV_NESTED_ENUM(Pause, question, turnEnded, resumed, ready, unknown)
  QV_NESTED_ENUM_TOLERANT(Pause, unknown)

  Kind kind = Kind::starting;
  // awaitingInput: the text the session waits on.
  std::optional<std::string> prompt;
  // awaitingApproval: the approval the tool asks for.
  std::optional<ApprovalRequestDTO> approval;
  // finished: the closing summary; failed: the reason.
  std::optional<std::string> summary;
  std::optional<ProductNoticeDTO> notice;
  std::optional<Pause> pause;

  // Keeps a pause only for a state that awaits input.
  static AISessionStateDTO make(Kind kind, std::optional<std::string> prompt,
                                std::optional<ApprovalRequestDTO> approval,
                                std::optional<std::string> summary, std::optional<ProductNoticeDTO> notice,
                                std::optional<Pause> pause);

  bool awaitsNextTask() const;
  bool isReady() const;
  bool awaitsAnswer() const;
  bool awaitsUser() const;
  bool isActive() const;
  // The wording the text stands for: the notice when it reads as one, else the tool's text.
  std::optional<domain::SessionWording> wording() const;

  friend bool operator==(const AISessionStateDTO&, const AISessionStateDTO&) = default;
};
QV_RECORD(AISessionStateDTO, kind, prompt, approval, summary, notice, pause)

AISessionStateDTO toDTO(const domain::AISessionState& state,
                        std::optional<domain::AISessionPause> pause = std::nullopt);

// One AI session as a device lists it.
struct AISessionDTO {
  qv::Uuid id;
  AIToolDTO tool;
  qv::Uuid workspace;
  std::string title;
  AISessionStateDTO state;
  qv::Timestamp startedAt{};
  qv::Timestamp lastEventAt{};
  // The terminal session the tool was taken over from.
  std::optional<qv::Uuid> terminal;
  // Present, and true, only for a session that can be resumed.
  std::optional<bool> resumable;
  std::optional<std::string> folder;

  bool hasTerminal() const { return terminal.has_value(); }
  friend bool operator==(const AISessionDTO&, const AISessionDTO&) = default;
};
QV_RECORD(AISessionDTO, id, tool, workspace, title, state, startedAt, lastEventAt, terminal, resumable,
          folder)

AISessionDTO toDTO(const domain::AISession& session);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, ApprovalRequestDTO, ProductNoticeDTO, AISessionStateDTO, AISessionDTO)
