// The processes area's wire errors, the wire form of a launch failure, and the device-side process error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "contracts/ServiceErrorPayload.h"
#include "core/Enum.h"
#include "core/Variant.h"
#include "domain/ProcessSnapshot.h"

namespace qv::contracts {

// The wire codes of the processes area. The process and managed-process identifiers a failure carries
// never travel.
struct ProcessErrorCode {
  ProcessErrorCode() = delete;

  static constexpr std::string_view domain = "processes";
  static constexpr std::string_view processNotFound = "PROCESS_NOT_FOUND";
  static constexpr std::string_view notOwnedByUser = "NOT_OWNED_BY_USER";
  static constexpr std::string_view managedNotFound = "MANAGED_NOT_FOUND";
  static constexpr std::string_view alreadyRunning = "ALREADY_RUNNING";
  static constexpr std::string_view notRunning = "NOT_RUNNING";
  static constexpr std::string_view launchFailed = "LAUNCH_FAILED";
  static constexpr std::string_view signalFailed = "SIGNAL_FAILED";
  static constexpr std::string_view definitionNotConfirmed = "DEFINITION_NOT_CONFIRMED";
  static constexpr std::string_view invalidWorkingDirectory = "INVALID_WORKING_DIRECTORY";
  static constexpr std::string_view unavailable = "UNAVAILABLE";

  // One row per case of domain::ProcessError, in its order; only an unavailable process table may pass
  // on retry.
  static constexpr std::array<WireErrorRow, 10> table{{
      {processNotFound},
      {notOwnedByUser},
      {managedNotFound},
      {alreadyRunning},
      {notRunning},
      {launchFailed},
      {signalFailed},
      {definitionNotConfirmed},
      {invalidWorkingDirectory},
      {unavailable, true},
  }};
};
static_assert(ProcessErrorCode::table.size() == std::variant_size_v<domain::ProcessError>);

// Why a managed process was not launched, as the wire names it; a system error's number travels apart.
QV_ENUM(LaunchFailureReasonDTO, executableNotFound, permissionDenied, workingDirectoryUnavailable, resourceLimit,
        systemError)

// The system error's number is dropped.
LaunchFailureReasonDTO toDTO(const domain::LaunchFailureReason& reason);
// The domain reason back: systemError takes `systemCode`, or 0 without one; the other cases ignore it.
domain::LaunchFailureReason reason(LaunchFailureReasonDTO reason, std::optional<std::int32_t> systemCode);

// The wire error of a process failure: domain "processes"; details only for a launch failure (the reason,
// and a system error's number) and a signal failure (its number).
ServiceErrorPayload processErrorPayload(const domain::ProcessError& error);

// The device side's view of a process failure; it has no wire form and the agent never makes one.
namespace RemoteProcessErrorCase {
QV_UNIT_CASE(processNotFound)
QV_UNIT_CASE(notOwnedByUser)
QV_UNIT_CASE(managedNotFound)
QV_UNIT_CASE(alreadyRunning)
QV_UNIT_CASE(notRunning)
struct launchFailed {
  LaunchFailureReasonDTO reason = LaunchFailureReasonDTO::systemError;
  friend bool operator==(const launchFailed&, const launchFailed&) = default;
};
struct signalFailed {
  std::optional<std::int32_t> code;
  friend bool operator==(const signalFailed&, const signalFailed&) = default;
};
QV_UNIT_CASE(definitionNotConfirmed)
QV_UNIT_CASE(invalidWorkingDirectory)
QV_UNIT_CASE(unavailable)
QV_UNIT_CASE(notPermitted)
struct disabledOnMac {
  std::optional<std::string> ability;
  friend bool operator==(const disabledOnMac&, const disabledOnMac&) = default;
};
QV_UNIT_CASE(unreachable)
QV_UNIT_CASE(incompatible)
}  // namespace RemoteProcessErrorCase

using RemoteProcessError =
    std::variant<RemoteProcessErrorCase::processNotFound, RemoteProcessErrorCase::notOwnedByUser,
                 RemoteProcessErrorCase::managedNotFound, RemoteProcessErrorCase::alreadyRunning,
                 RemoteProcessErrorCase::notRunning, RemoteProcessErrorCase::launchFailed,
                 RemoteProcessErrorCase::signalFailed, RemoteProcessErrorCase::definitionNotConfirmed,
                 RemoteProcessErrorCase::invalidWorkingDirectory, RemoteProcessErrorCase::unavailable,
                 RemoteProcessErrorCase::notPermitted, RemoteProcessErrorCase::disabledOnMac,
                 RemoteProcessErrorCase::unreachable, RemoteProcessErrorCase::incompatible>;

}  // namespace qv::contracts
