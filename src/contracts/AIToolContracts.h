// The AI-tool contract values that every AI payload shares: tools, their capabilities, approval risks and
// proposed actions.
#pragma once

#include <optional>
#include <string>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "domain/AITool.h"
#include "domain/ApprovalRequest.h"

namespace qv::contracts {

QV_ENUM(SupportTierDTO, generic, profile, native)

struct AIToolCapabilitiesDTO {
  SupportTierDTO tier = SupportTierDTO::generic;
  bool structuredTranscript = false;
  bool reliableApprovals = false;
  bool interactiveInput = false;
  bool resumableSessions = false;

  friend bool operator==(const AIToolCapabilitiesDTO&, const AIToolCapabilitiesDTO&) = default;
};
QV_RECORD(AIToolCapabilitiesDTO, tier, structuredTranscript, reliableApprovals, interactiveInput,
          resumableSessions)

// One AI tool as a device sees it in tool lists, sessions and terminal conversations.
struct AIToolDTO {
  std::string id;
  std::string displayName;
  std::optional<std::string> version;
  AIToolCapabilitiesDTO capabilities;

  friend bool operator==(const AIToolDTO&, const AIToolDTO&) = default;
};
QV_RECORD(AIToolDTO, id, displayName, version, capabilities)

QV_ENUM(ApprovalRiskDTO, low, medium, high)

// The action that a tool asks to have approved.
struct ProposedActionDTO {
  QV_NESTED_ENUM(Kind, runCommand, writeFile, deleteFile, other)

  Kind kind = Kind::other;
  std::string value;

  friend bool operator==(const ProposedActionDTO&, const ProposedActionDTO&) = default;
};
QV_RECORD(ProposedActionDTO, kind, value)

QV_ENUM(ApprovalDecisionDTO, approve, reject)

// The tool as a device sees it: its identifier's text, its version text when it has one, its tier and flags.
AIToolDTO toDTO(const domain::AITool& tool);
// A command keeps its text; a file to write or delete gives its components joined with "/" (the root
// gives the empty text, the workspace is left out); any other action gives its label.
ProposedActionDTO toDTO(const domain::ProposedAction& action);
ApprovalDecisionDTO toDTO(domain::ApprovalDecision decision);
domain::ApprovalDecision fromDTO(ApprovalDecisionDTO decision);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, AIToolCapabilitiesDTO, AIToolDTO, ProposedActionDTO)
