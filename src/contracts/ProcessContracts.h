// The process inspection payloads: one-off and watched process lists, and signals sent to a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ProcessSnapshot.h"

namespace qv::contracts {

// One process as a device sees it; absent figures are left out.
struct ProcessSnapshotDTO {
  std::int32_t pid = 0;
  std::string name;
  // The command line, or the name when the command line could not be read.
  std::string command;
  std::optional<double> cpuPercent;
  std::optional<std::int64_t> residentMemory;
  qv::Timestamp startedAt{};
  bool isOwnedByUser = false;

  friend bool operator==(const ProcessSnapshotDTO&, const ProcessSnapshotDTO&) = default;
};
QV_RECORD(ProcessSnapshotDTO, pid, name, command, cpuPercent, residentMemory, startedAt, isOwnedByUser)

struct ProcessSnapshotRequest {
  // Whether processes of other users are listed too.
  bool includeForeign = false;
  friend bool operator==(const ProcessSnapshotRequest&, const ProcessSnapshotRequest&) = default;
};
QV_RECORD(ProcessSnapshotRequest, includeForeign)

struct ProcessSnapshotListDTO {
  std::vector<ProcessSnapshotDTO> processes;
  // When the agent assembled the list.
  qv::Timestamp takenAt{};
  friend bool operator==(const ProcessSnapshotListDTO&, const ProcessSnapshotListDTO&) = default;
};
QV_RECORD(ProcessSnapshotListDTO, processes, takenAt)

// Both members are required: a missing interval is refused, never defaulted. The interval is bounded
// by ProcessObservationLimits::clamp, never refused for its value.
struct ObserveProcessesRequest {
  std::int64_t intervalMilliseconds = 0;
  bool includeForeign = false;
  friend bool operator==(const ObserveProcessesRequest&, const ObserveProcessesRequest&) = default;
};
QV_RECORD(ObserveProcessesRequest, intervalMilliseconds, includeForeign)

QV_ENUM(ProcessSignalDTO, terminate, kill)

struct SignalProcessRequest {
  std::int32_t pid = 0;
  ProcessSignalDTO signal = ProcessSignalDTO::terminate;
  // The device's operation token: the same token signals at most once.
  qv::Uuid token;
  friend bool operator==(const SignalProcessRequest&, const SignalProcessRequest&) = default;
};
QV_RECORD(SignalProcessRequest, pid, signal, token)

ProcessSnapshotDTO toDTO(const domain::ProcessSnapshot& snapshot);
domain::ProcessSnapshot toDomain(const ProcessSnapshotDTO& snapshot);
// The processes in the sampler's order, stamped with `takenAt`.
ProcessSnapshotListDTO toDTO(const std::vector<domain::ProcessSnapshot>& snapshots, qv::Timestamp takenAt);

ProcessSignalDTO toDTO(domain::ProcessSignal signal);
domain::ProcessSignal toDomain(ProcessSignalDTO signal);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, ProcessSnapshotDTO, ProcessSnapshotRequest, ProcessSnapshotListDTO,
    ObserveProcessesRequest, SignalProcessRequest)
