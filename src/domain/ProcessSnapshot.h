// Running processes as sampled, their sort orders, the signals a device may send, and process failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/Enum.h"
#include "core/Error.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"

namespace qv::domain {

struct ProcessSnapshot {
  ProcessID pid;
  std::string name;
  // Program and arguments, as far as the sampler could read them.
  std::string command;
  // Of one core: above 100 when the process keeps several busy.
  std::optional<double> cpuPercent;
  // Resident memory in bytes.
  std::optional<std::int64_t> residentMemory;
  qv::Timestamp startedAt{};
  bool isOwnedByUser = false;

  // Never negative: a start time after `now` gives zero.
  qv::Duration uptime(qv::Timestamp now) const;

  friend bool operator==(const ProcessSnapshot&, const ProcessSnapshot&) = default;
};

QV_ENUM(ProcessSortOrder, name, cpu, memory)

// Whether `a` comes before `b` in a list sorted in `order`; ties go to the lower pid.
bool areInIncreasingOrder(ProcessSortOrder order, const ProcessSnapshot& a, const ProcessSnapshot& b);

// terminate delivers SIGTERM, kill SIGKILL.
QV_ENUM(ProcessSignal, terminate, kill)

namespace LaunchFailureReasonCase {
QV_UNIT_CASE(executableNotFound)
QV_UNIT_CASE(permissionDenied)
QV_UNIT_CASE(workingDirectoryUnavailable)
QV_UNIT_CASE(resourceLimit)
struct systemError {
  std::int32_t code = 0;
  friend bool operator==(const systemError&, const systemError&) = default;
};
}  // namespace LaunchFailureReasonCase

using LaunchFailureReason =
    std::variant<LaunchFailureReasonCase::executableNotFound, LaunchFailureReasonCase::permissionDenied,
                 LaunchFailureReasonCase::workingDirectoryUnavailable, LaunchFailureReasonCase::resourceLimit,
                 LaunchFailureReasonCase::systemError>;

namespace LaunchFailureReasonCase {
qv::ErrorInfo errorInfo(const LaunchFailureReason& reason);
}  // namespace LaunchFailureReasonCase

namespace ProcessErrorCase {
struct processNotFound {
  ProcessID pid;
  friend bool operator==(const processNotFound&, const processNotFound&) = default;
};
struct notOwnedByUser {
  ProcessID pid;
  friend bool operator==(const notOwnedByUser&, const notOwnedByUser&) = default;
};
struct managedNotFound {
  ManagedProcessID id;
  friend bool operator==(const managedNotFound&, const managedNotFound&) = default;
};
struct alreadyRunning {
  ManagedProcessID id;
  friend bool operator==(const alreadyRunning&, const alreadyRunning&) = default;
};
struct notRunning {
  ManagedProcessID id;
  friend bool operator==(const notRunning&, const notRunning&) = default;
};
struct launchFailed {
  LaunchFailureReason reason;
  friend bool operator==(const launchFailed&, const launchFailed&) = default;
};
struct signalFailed {
  std::int32_t code = 0;
  friend bool operator==(const signalFailed&, const signalFailed&) = default;
};
QV_UNIT_CASE(definitionNotConfirmed)
QV_UNIT_CASE(invalidWorkingDirectory)
QV_UNIT_CASE(unavailable)
}  // namespace ProcessErrorCase

using ProcessError =
    std::variant<ProcessErrorCase::processNotFound, ProcessErrorCase::notOwnedByUser, ProcessErrorCase::managedNotFound,
                 ProcessErrorCase::alreadyRunning, ProcessErrorCase::notRunning, ProcessErrorCase::launchFailed,
                 ProcessErrorCase::signalFailed, ProcessErrorCase::definitionNotConfirmed,
                 ProcessErrorCase::invalidWorkingDirectory, ProcessErrorCase::unavailable>;

namespace ProcessErrorCase {
qv::ErrorInfo errorInfo(const ProcessError& error);
}  // namespace ProcessErrorCase

}  // namespace qv::domain
