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

namespace qv::childprocess {

struct DirectSpawn {
  // Started as given: an absolute path, never looked up in PATH.
  std::string executable;
  // The whole argument vector, argument 0 included.
  std::vector<std::string> arguments;
  // "NAME=value" entries; the child gets these and nothing else.
  std::vector<std::string> environment;
  // Becomes descriptor 0; none gives /dev/null.
  std::optional<int> input;
  int output = -1;
  int error = -1;
};

class GroupLeader {
  struct Passkey {};

 public:
  // Sends a signal to a process group: the group id and the signal number. The default is killpg.
  using GroupSignal = std::function<void(pid_t group, int signal)>;

  // Every signal at its default, none blocked, a process group of its own. Fails with the spawn's
  // error number.
  static std::expected<std::shared_ptr<GroupLeader>, int> spawn(const DirectSpawn& plan,
                                                                GroupSignal signal = {});

  GroupLeader(Passkey, pid_t processID, int pidfd, GroupSignal signal);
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
  const int pidfd_;
  GroupSignal signal_;
  ProcessLifetime lifetime_;
};

}  // namespace qv::childprocess
