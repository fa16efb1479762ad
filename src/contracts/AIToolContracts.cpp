// Building the AI-tool contract values from the AI domain model.
#include "contracts/AIToolContracts.h"

#include "core/Coder.h"
#include "core/Variant.h"
#include "domain/WorkspacePath.h"

namespace qv::contracts {

namespace {

SupportTierDTO supportTierDTO(domain::SupportTier tier) {
  switch (tier) {
    case domain::SupportTier::generic:
      return SupportTierDTO::generic;
    case domain::SupportTier::profile:
      return SupportTierDTO::profile;
    case domain::SupportTier::native:
      return SupportTierDTO::native;
  }
  return SupportTierDTO::generic;
}

}  // namespace

AIToolDTO toDTO(const domain::AITool& tool) {
  AIToolDTO dto;
  dto.id = tool.id.rawValue;
  dto.displayName = tool.displayName;
  if (tool.version) dto.version = tool.version->rawValue;
  dto.capabilities =
      AIToolCapabilitiesDTO{supportTierDTO(tool.capabilities.tier), tool.capabilities.structuredTranscript,
                            tool.capabilities.reliableApprovals, tool.capabilities.interactiveInput,
                            tool.capabilities.resumableSessions};
  return dto;
}

ProposedActionDTO toDTO(const domain::ProposedAction& action) {
  using Kind = ProposedActionDTO::Kind;
  return std::visit(
      qv::overloaded{
          [](const domain::ProposedActionCase::runCommand& value) {
            return ProposedActionDTO{Kind::runCommand, value.command};
          },
          [](const domain::ProposedActionCase::writeFile& value) {
            return ProposedActionDTO{Kind::writeFile, domain::joinedComponents(value.path.components)};
          },
          [](const domain::ProposedActionCase::deleteFile& value) {
            return ProposedActionDTO{Kind::deleteFile, domain::joinedComponents(value.path.components)};
          },
          [](const domain::ProposedActionCase::other& value) {
            return ProposedActionDTO{Kind::other, value.label};
          },
      },
      action);
}

ApprovalDecisionDTO toDTO(domain::ApprovalDecision decision) {
  return decision == domain::ApprovalDecision::approve ? ApprovalDecisionDTO::approve
                                                       : ApprovalDecisionDTO::reject;
}

domain::ApprovalDecision fromDTO(ApprovalDecisionDTO decision) {
  return decision == ApprovalDecisionDTO::approve ? domain::ApprovalDecision::approve
                                                  : domain::ApprovalDecision::reject;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, AIToolCapabilitiesDTO, AIToolDTO, ProposedActionDTO)
