// Process failures as wire errors, and launch failures between the wire and the domain.
#include "contracts/ProcessErrors.h"

namespace qv::contracts {

// Both unions list the launch failures in the same order.
LaunchFailureReasonDTO toDTO(const domain::LaunchFailureReason& reason) {
  return static_cast<LaunchFailureReasonDTO>(reason.index());
}

domain::LaunchFailureReason reason(LaunchFailureReasonDTO reason, std::optional<std::int32_t> systemCode) {
  using namespace domain::LaunchFailureReasonCase;
  switch (reason) {
    case LaunchFailureReasonDTO::executableNotFound:
      return executableNotFound{};
    case LaunchFailureReasonDTO::permissionDenied:
      return permissionDenied{};
    case LaunchFailureReasonDTO::workingDirectoryUnavailable:
      return workingDirectoryUnavailable{};
    case LaunchFailureReasonDTO::resourceLimit:
      return resourceLimit{};
    case LaunchFailureReasonDTO::systemError:
      break;
  }
  return systemError{systemCode.value_or(0)};
}

ServiceErrorPayload processErrorPayload(const domain::ProcessError& error) {
  using namespace domain::ProcessErrorCase;
  auto payload = wireErrorPayload(ProcessErrorCode::domain, ProcessErrorCode::table[error.index()]);
  if (const auto* launch = qv::as<launchFailed>(error)) {
    auto& details = payload.details.emplace();
    details.launchFailure = std::string(qv::rawValue(toDTO(launch->reason)));
    if (const auto* system = qv::as<domain::LaunchFailureReasonCase::systemError>(launch->reason))
      details.systemCode = system->code;
  } else if (const auto* signal = qv::as<signalFailed>(error)) {
    payload.details.emplace().systemCode = signal->code;
  }
  return payload;
}

}  // namespace qv::contracts
