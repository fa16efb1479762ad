// Approval requests on the wire.
#include "contracts/AISessionContracts.h"

namespace qv::contracts {

ApprovalRequestDTO toDTO(const domain::ApprovalRequest& request) {
  // The risks and confidences list their cases in the same order on both sides.
  return {request.id.rawValue,
          toDTO(request.action),
          request.description,
          static_cast<ApprovalRiskDTO>(request.risk),
          static_cast<DetectionConfidenceDTO>(request.confidence),
          request.origin};
}

}  // namespace qv::contracts
