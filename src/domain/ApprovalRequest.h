// An AI tool's request for permission to act, how surely it was recognised, and the classes of device
// that may answer; the AI domain model completes this vocabulary.
#pragma once

#include <optional>
#include <string>

#include "core/Enum.h"
#include "domain/AITool.h"
#include "domain/ApprovalRisk.h"
#include "domain/Identifiers.h"
#include "domain/ScreenRequest.h"

namespace qv::domain {

// A device paired with the agent, or one admitted under a delegation from a paired device.
QV_ENUM(DeviceClass, fullClient, delegated)

struct ApprovalRequest {
  ApprovalID id;
  ProposedAction action;
  // The request as shown to the user.
  std::string description;
  ApprovalRisk risk = ApprovalRisk::low;
  DetectionConfidence confidence = DetectionConfidence::exact;
  // Who inside the tool asked, such as a sub-agent, when the tool names one.
  std::optional<std::string> origin;

  friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

}  // namespace qv::domain
