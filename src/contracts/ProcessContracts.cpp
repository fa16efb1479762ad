// Process snapshots and signals between the wire and the domain.
#include "contracts/ProcessContracts.h"

#include "core/Coder.h"

namespace qv::contracts {

ProcessSnapshotDTO toDTO(const domain::ProcessSnapshot& snapshot) {
  return {snapshot.pid.rawValue, snapshot.name,      snapshot.command,      snapshot.cpuPercent,
          snapshot.residentMemory, snapshot.startedAt, snapshot.isOwnedByUser};
}

domain::ProcessSnapshot toDomain(const ProcessSnapshotDTO& snapshot) {
  return {domain::ProcessID{snapshot.pid}, snapshot.name,      snapshot.command,      snapshot.cpuPercent,
          snapshot.residentMemory,         snapshot.startedAt, snapshot.isOwnedByUser};
}

ProcessSnapshotListDTO toDTO(const std::vector<domain::ProcessSnapshot>& snapshots, qv::Timestamp takenAt) {
  ProcessSnapshotListDTO list{{}, takenAt};
  list.processes.reserve(snapshots.size());
  for (const auto& snapshot : snapshots) list.processes.push_back(toDTO(snapshot));
  return list;
}

// Both enumerations list terminate and kill in the same order.
ProcessSignalDTO toDTO(domain::ProcessSignal signal) { return static_cast<ProcessSignalDTO>(signal); }
domain::ProcessSignal toDomain(ProcessSignalDTO signal) { return static_cast<domain::ProcessSignal>(signal); }

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, ProcessSnapshotDTO, ProcessSnapshotRequest, ProcessSnapshotListDTO,
    ObserveProcessesRequest, SignalProcessRequest)
