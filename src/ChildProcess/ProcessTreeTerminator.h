// Ends a process group: a signal, short polls until the group is gone, SIGKILL after a grace period.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>

#include "Concurrency/Async.h"
#include "core/Enum.h"
#include "platform/processes/ProcessTable.h"

namespace qv::childprocess {

struct ProcessTreeTerminator {
  // `stillRunning`: for owners that may not kill, the group outlasted the grace.
  QV_NESTED_ENUM(Outcome, terminated, killed, alreadyGone, stillRunning);

  // Every owner uses 2 seconds and 50 milliseconds.
  std::chrono::steady_clock::duration grace = std::chrono::seconds(2);
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(50);

  // Signals the group led by `processGroup`; a group id of 0 or below is never alive. A cancelled
  // caller does not cut the grace short.
  concurrency::Async<Outcome> terminate(pid_t processGroup, int signal) const;
  // The same with a probe and a sender of the caller's own.
  concurrency::Async<Outcome> terminate(int signal, std::function<concurrency::Async<bool>()> isAlive,
                                        std::function<void(int)> send) const;
  // Signal 0 reaches the group, or it exists but may not be signalled (EPERM).
  static bool isGroupAlive(pid_t processGroup);
};

// The process groups of a POSIX session among the current user's processes.
struct SessionProcesses {
  static std::vector<platform::ProcessRecord> currentUserProcesses(const platform::ProcessTable& table);
  // Groups above 1 whose processes belong to `session`; empty for a session of 0 or 1.
  static std::set<pid_t> processGroups(pid_t session, const platform::ProcessTable& table);
  // How many groups accepted the signal.
  static std::int64_t signalGroups(pid_t session, int signal, const platform::ProcessTable& table);

  static const platform::ProcessTable& systemTable();
};

}  // namespace qv::childprocess
