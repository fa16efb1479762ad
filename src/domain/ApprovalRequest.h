// An AI tool's request for permission to act, how surely it was recognised, the user's decision, and the
// rules of which class of device may take which decision.
#pragma once

#include <optional>
#include <string>

#include "core/Enum.h"
#include "domain/AITool.h"
#include "domain/ApprovalRisk.h"
#include "domain/Identifiers.h"

namespace qv::domain {

// A device paired with the agent, or one admitted under a delegation from a paired device.
QV_ENUM(DeviceClass, fullClient, delegated)

QV_ENUM(ApprovalDecision, approve, reject)

// How an approval is confirmed on a watch, and how the watch's decision travels; the agent never
// chooses either.
QV_ENUM(WatchApprovalGesture, tap, crown, confirmationScreen)
QV_ENUM(WatchApprovalRoute, direct, throughPhone)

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

using DeviceClasses = qv::EnumSet<DeviceClass>;

// Which class of device may take which decision. A full client may take any; a delegated device may
// always reject, and approve only what is low, or medium when recognised exactly.
namespace ApprovalPolicy {
// (The wire contracts ask the same as "permittedDeviceClasses" with a heuristic flag.)
DeviceClasses permittedDevices(ApprovalRisk risk, DetectionConfidence confidence);
DeviceClasses permittedDevicesToReject();
bool permits(ApprovalDecision decision, DeviceClass device, ApprovalRisk risk,
             DetectionConfidence confidence);
bool requiresFullClient(ApprovalRisk risk, DetectionConfidence confidence);
bool permitsDelegated(ApprovalRisk risk, DetectionConfidence confidence);
}  // namespace ApprovalPolicy

}  // namespace qv::domain
