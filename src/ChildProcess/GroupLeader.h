// A child started for a blocking owner that reads its pipes itself: no PATH search, no change of
// folder, exactly the given environment, leading a process group of its own. Its exit can be seen
// without reaping it, so the group can still be signalled safely after the leader has ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess/ProcessLifetime.h"
#include "platform/posix/SystemCalls.h"

namespace qv::childprocess {

class GroupLeader {
  struct Passkey {};

 public:
  // Sends a signal to a process group: the group id and the signal number. The default is killpg.
  using GroupSignal = std::function<void(pid_t group, int signal)>;

  // Every signal at its default, none blocked, a process group of its own. The request's executable
  // is started as given, never looked up in PATH, in the agent's own folder, with exactly the
  // request's environment. Fails with the spawn's error number.
  static std::expected<std::shared_ptr<GroupLeader>, int> spawn(platform::posix::SpawnRequest request,
                                                                GroupSignal signal = {});

  GroupLeader(Passkey, pid_t processID, platform::posix::UniqueFd pidfd, GroupSignal signal);
  GroupLeader(const GroupLeader&) = delete;
  GroupLeader& operator=(const GroupLeader&) = delete;
  // A leader nobody reaped is reaped here if it has already ended.
  ~GroupLeader();

  pid_t processID() const { return processID_; }

  // Blocks until the leader has ended or `deadline` has passed (none: no limit); true once it has
  // ended. The leader is not reaped, so its id, which is also its group's, stays reserved.
  bool awaitEnd(std::optional<std::chrono::steady_clock::time_point> deadline) const;
  // Signals the whole group unless the leader has been reaped; true when the signal was sent.
  bool signalGroup(int signal);
  // Reaps the leader, blocking until it has ended, and gives its wait status (none when it was
  // already reaped or its status was lost). No signal reaches the group afterwards.
  std::optional<int> reap();
  bool isReaped() const { return lifetime_.isReaped(); }

 private:
  const pid_t processID_;
  // Readable once the leader has ended; empty without pidfd support.
  const platform::posix::UniqueFd pidfd_;
  GroupSignal signal_;
  ProcessLifetime lifetime_;
};

}  // namespace qv::childprocess
