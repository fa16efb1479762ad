// The rules of which device class may approve or reject a request of a given risk and confidence.
#include "domain/ApprovalRequest.h"

namespace qv::domain::ApprovalPolicy {

DeviceClasses permittedDevices(ApprovalRisk risk, DetectionConfidence confidence) {
  const bool delegatedMay =
      risk == ApprovalRisk::low || (risk == ApprovalRisk::medium && confidence == DetectionConfidence::exact);
  return delegatedMay ? DeviceClasses{DeviceClass::fullClient, DeviceClass::delegated}
                      : DeviceClasses{DeviceClass::fullClient};
}

DeviceClasses permittedDevicesToReject() {
  return DeviceClasses::all();
}

bool permits(ApprovalDecision decision, DeviceClass device, ApprovalRisk risk,
             DetectionConfidence confidence) {
  if (decision == ApprovalDecision::reject) return permittedDevicesToReject().contains(device);
  return permittedDevices(risk, confidence).contains(device);
}

bool requiresFullClient(ApprovalRisk risk, DetectionConfidence confidence) {
  return !permittedDevices(risk, confidence).contains(DeviceClass::delegated);
}

bool permitsDelegated(ApprovalRisk risk, DetectionConfidence confidence) {
  return !requiresFullClient(risk, confidence);
}

}  // namespace qv::domain::ApprovalPolicy
