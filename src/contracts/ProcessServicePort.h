// The processes back end as the process request service reaches it, the binary frame of one log chunk,
// and the bounds of a watched process list's interval.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "contracts/ManagedProcessContracts.h"
#include "contracts/ProcessContracts.h"
#include "contracts/ProcessErrors.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "domain/ManagedProcess.h"
#include "domain/ProcessSnapshot.h"

namespace qv::contracts {

// One log chunk without its process: the sequence number (8 bytes, big-endian), the time in whole
// milliseconds since 1970 (8 bytes, big-endian; a time before 1970 is written as 0), a flags byte (bit 0
// the error stream, bit 1 droppedBefore, other bits written as 0 and ignored), then the chunk's bytes up
// to the end of the payload.
namespace ManagedLogFraming {

inline constexpr std::int64_t headerLength = 17;

struct Frame {
  std::uint64_t sequence = 0;
  qv::Timestamp at{};
  domain::LogStream stream = domain::LogStream::output;
  bool droppedBefore = false;
  qv::Bytes bytes;

  friend bool operator==(const Frame&, const Frame&) = default;
};

qv::Bytes encode(std::uint64_t sequence, qv::Timestamp at, domain::LogStream stream, bool droppedBefore,
                 std::span<const std::uint8_t> bytes);
qv::Bytes encode(const domain::LogChunk& chunk);
// None for fewer than 17 bytes. A time beyond what a timestamp holds reads as the latest one.
std::optional<Frame> decode(std::span<const std::uint8_t> payload);

}  // namespace ManagedLogFraming

// How often a device may have the process table sampled for a watched list, in milliseconds.
namespace ProcessObservationLimits {

inline constexpr std::int64_t minimumIntervalMilliseconds = 1000;
inline constexpr std::int64_t maximumIntervalMilliseconds = 60000;
inline constexpr std::int64_t defaultIntervalMilliseconds = 2000;

// Raised to the minimum, then lowered to the maximum; an interval is never refused.
constexpr std::int64_t clamp(std::int64_t milliseconds) {
  if (milliseconds < minimumIntervalMilliseconds) milliseconds = minimumIntervalMilliseconds;
  if (milliseconds > maximumIntervalMilliseconds) milliseconds = maximumIntervalMilliseconds;
  return milliseconds;
}

}  // namespace ProcessObservationLimits

// The processes back end. Mutating operations are idempotent by operation token. changes() yields
// changed with the returned process after a successful define, control or update; changed with the
// process as it now stands before an update's launchFailed is returned (when it can still be found);
// removed after a remove that removed one; and changed for every state change a runner reports. A failed
// define, control or remove yields nothing.
class ProcessServicePort {
 public:
  template <class T>
  using Result = concurrency::Async<std::expected<T, domain::ProcessError>>;
  using SnapshotStream = concurrency::AsyncStream<std::vector<domain::ProcessSnapshot>, domain::ProcessError>;
  using LogStream = concurrency::AsyncStream<domain::LogChunk, domain::ProcessError>;
  using ChangeStream = concurrency::AsyncStream<ManagedProcessChange>;

  virtual ~ProcessServicePort() = default;

  virtual Result<std::vector<domain::ProcessSnapshot>> snapshot(bool includeForeign) = 0;
  // Returned at once; ending the stream stops the observation.
  virtual SnapshotStream observe(qv::Duration interval, bool includeForeign) = 0;
  virtual Result<void> signal(domain::ProcessSignal signal, domain::ProcessID pid, domain::OperationToken token) = 0;
  virtual Result<std::vector<domain::ManagedProcess>> managedProcesses() = 0;
  virtual Result<domain::ManagedProcess> define(std::string name, domain::ManagedProcessDefinition definition,
                                                domain::RestartPolicy restartPolicy,
                                                domain::OperationToken token) = 0;
  virtual Result<domain::ManagedProcess> control(domain::ManagedProcessAction action,
                                                 domain::ManagedProcessID process,
                                                 domain::OperationToken token) = 0;
  virtual Result<domain::ManagedProcess> update(domain::ManagedProcessID process, std::string name,
                                                domain::ManagedProcessDefinition definition,
                                                domain::RestartPolicy restartPolicy,
                                                domain::OperationToken token) = 0;
  virtual Result<void> remove(domain::ManagedProcessID process, domain::OperationToken token) = 0;
  // Returned at once; ending the stream stops the reading.
  virtual LogStream logs(domain::ManagedProcessID process, std::optional<std::uint64_t> fromSequence) = 0;
  // Never fails; unbounded buffering.
  virtual ChangeStream changes() = 0;
};

// The device side of the processes service; nothing in the agent implements or calls it.
class RemoteProcessService {
 public:
  template <class T>
  using Result = concurrency::Async<std::expected<T, RemoteProcessError>>;

  virtual ~RemoteProcessService() = default;

  virtual Result<ProcessSnapshotListDTO> snapshot(ProcessSnapshotRequest request) = 0;
  virtual concurrency::AsyncStream<ProcessSnapshotListDTO, RemoteProcessError> observe(
      ObserveProcessesRequest request) = 0;
  virtual Result<void> signal(SignalProcessRequest request) = 0;
  virtual Result<ManagedProcessListDTO> managedProcesses() = 0;
  virtual Result<ManagedProcessDTO> define(DefineManagedRequest request) = 0;
  virtual Result<ManagedProcessDTO> control(ControlManagedRequest request) = 0;
  virtual Result<ManagedProcessDTO> update(UpdateManagedRequest request) = 0;
  virtual Result<void> remove(RemoveManagedRequest request) = 0;
  virtual concurrency::AsyncStream<ManagedLogFraming::Frame, RemoteProcessError> logs(ManagedLogsRequest request) = 0;
  virtual concurrency::AsyncStream<ManagedProcessStateEvent, RemoteProcessError> changes() = 0;
};

}  // namespace qv::contracts
