// The approval payload and the session-state payload of AI sessions, as far as notifications read them;
// the AI contracts complete the session payloads and their conversions.
#pragma once

#include <optional>
#include <string>

#include "contracts/AIToolContracts.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Uuid.h"
#include "domain/ApprovalRequest.h"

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

  friend bool operator==(const ApprovalRequestDTO&, const ApprovalRequestDTO&) = default;
};
QV_RECORD(ApprovalRequestDTO, id, action, description, risk, confidence, origin)

ApprovalRequestDTO toDTO(const domain::ApprovalRequest& request);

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

  friend bool operator==(const AISessionStateDTO&, const AISessionStateDTO&) = default;
};
QV_RECORD(AISessionStateDTO, kind, prompt, approval, summary, notice, pause)

}  // namespace qv::contracts
