// Managed background processes: what to run, where they stand, how they ended, restarts and their logs.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"
#include "domain/WorkspacePath.h"

namespace qv::domain {

struct ManagedProcessDefinition {
  std::string command;
  std::vector<std::string> arguments;
  WorkspacePath workingDirectory;
  std::map<std::string, std::string> environment;

  friend bool operator==(const ManagedProcessDefinition&, const ManagedProcessDefinition&) = default;
};

// How a process ended: an exit status, a signal, or neither when unknown.
struct ExitInfo {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  qv::Timestamp at{};

  bool isFailure() const { return signal.has_value() || (code && *code != 0); }

  friend bool operator==(const ExitInfo&, const ExitInfo&) = default;
};

QV_RECORD(ExitInfo, code, signal, at)

namespace ManagedProcessStateCase {
QV_UNIT_CASE(stopped)
QV_UNIT_CASE(starting)
struct running {
  ProcessID pid;
  qv::Timestamp since{};
  friend bool operator==(const running&, const running&) = default;
};
QV_UNIT_CASE(stopping)
struct crashed {
  ExitInfo exit;
  friend bool operator==(const crashed&, const crashed&) = default;
};
struct restarting {
  // Counted from 1.
  std::int64_t attempt = 0;
  friend bool operator==(const restarting&, const restarting&) = default;
};
}  // namespace ManagedProcessStateCase

using ManagedProcessState =
    std::variant<ManagedProcessStateCase::stopped, ManagedProcessStateCase::starting, ManagedProcessStateCase::running,
                 ManagedProcessStateCase::stopping, ManagedProcessStateCase::crashed,
                 ManagedProcessStateCase::restarting>;

// Starting, running, stopping or about to restart.
bool isActive(const ManagedProcessState& state);
// The pid of a running process.
std::optional<ProcessID> pid(const ManagedProcessState& state);

namespace RestartPolicyCase {
QV_UNIT_CASE(never)
struct onFailure {
  std::int64_t maxAttempts = 0;
  // The first delay; it doubles with each attempt.
  qv::Duration backoff{};
  friend bool operator==(const onFailure&, const onFailure&) = default;
};
}  // namespace RestartPolicyCase

using RestartPolicy = std::variant<RestartPolicyCase::never, RestartPolicyCase::onFailure>;

namespace RestartPolicies {
// Five attempts, starting at one second.
inline const RestartPolicy standard = RestartPolicyCase::onFailure{5, std::chrono::seconds(1)};
}  // namespace RestartPolicies

// The wait before restart attempt `attempt`, at most a minute; none when no attempt is left. Never
// overflows: a huge back-off saturates.
std::optional<qv::Duration> restartDelay(const RestartPolicy& policy, std::int64_t attempt);

struct ManagedProcess {
  ManagedProcessID id;
  std::string name;
  ManagedProcessDefinition definition;
  ManagedProcessState state;
  RestartPolicy restartPolicy;
  // Absent before the first exit.
  std::optional<ExitInfo> lastExit;

  // A copy in the new state; an exit, when given, replaces the last one, which is otherwise kept.
  ManagedProcess updating(ManagedProcessState newState, std::optional<ExitInfo> exit) const;

  friend bool operator==(const ManagedProcess&, const ManagedProcess&) = default;
};

QV_ENUM(ManagedProcessAction, start, stop, restart)

QV_ENUM(LogStream, output, error)

// A piece of a managed process's output.
struct LogChunk {
  ManagedProcessID process;
  LogStream stream = LogStream::output;
  // Numbered 0, 1, 2, ... per process in the order written.
  std::uint64_t sequence = 0;
  // Unchanged output: not necessarily whole characters or lines.
  qv::Bytes bytes;
  qv::Timestamp at{};
  // Output before this chunk was lost to this reader.
  bool droppedBefore = false;

  friend bool operator==(const LogChunk&, const LogChunk&) = default;
};

// The first chunk a reader wants.
struct LogCursor {
  std::uint64_t sequence = 0;

  static const LogCursor start;

  friend bool operator==(const LogCursor&, const LogCursor&) = default;
  friend auto operator<=>(const LogCursor&, const LogCursor&) = default;
};

inline constexpr LogCursor LogCursor::start{0};

QV_RECORD(LogCursor, sequence)

}  // namespace qv::domain
