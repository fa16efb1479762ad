// The blocking job behind every git run: spawn git as a process-group leader, feed and read it
// without ever letting it block on a full pipe, enforce the output limit and the time-out, end its
// group on time-out or cancellation, and build the output.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChildProcess/GroupLeader.h"
#include "core/Enum.h"
#include "git/GitCommand.h"

namespace qv::git {

QV_ENUM(TerminationReason, none, cancelled, timedOut)

// Receives each line git writes to standard error while it runs.
using LineCallback = std::function<void(std::string line)>;

// Shared by one run, the cancellation hook of its caller and its reading loop.
class ProcessGroupHandle {
 public:
  // `signal` replaces killpg (tests record signals with it); `killDelay` is the time from SIGTERM
  // to SIGKILL.
  explicit ProcessGroupHandle(childprocess::GroupLeader::GroupSignal signal = {},
                              std::chrono::milliseconds killDelay = std::chrono::milliseconds(2000));

  // Ends the group: SIGTERM now, SIGKILL `killDelay` later, then the reap. Does nothing once git
  // has ended on its own or a reason was already given; before the spawn, it takes effect as soon as
  // git exists. Any thread.
  void requestTermination(TerminationReason reason);

  // For spawnGitProcess.
  const childprocess::GroupLeader::GroupSignal& signal() const { return signal_; }
  // Records the spawned leader; ends its group at once when a reason came first.
  void attach(std::shared_ptr<childprocess::GroupLeader> leader);
  // Marks the run complete (git has ended) and gives the reason that decides the result. With no
  // reason the caller reaps; with one, the pending SIGKILL is followed by the reap.
  TerminationReason complete();

 private:
  // Under the lock.
  void endGroup();

  std::mutex lock_;
  std::shared_ptr<childprocess::GroupLeader> leader_;
  TerminationReason reason_ = TerminationReason::none;
  bool completed_ = false;
  childprocess::GroupLeader::GroupSignal signal_;
  std::chrono::milliseconds killDelay_;
};

struct GitProcessLimits {
  // Standard error beyond this is dropped (whole chunks are kept until it is reached).
  static constexpr std::int64_t errorKept = 262'144;
  static constexpr std::int64_t readBuffer = 65'536;
  // How long output is still read after a time-out.
  static constexpr std::chrono::seconds drainAfterTimeout{5};
};

// Runs git once and blocks until its result is known. `argumentVector` holds argument 0;
// `environment` is the child's whole environment.
std::expected<GitOutput, GitRunnerFailure> spawnGitProcess(const std::string& executable,
                                                           const std::vector<std::string>& argumentVector,
                                                           const std::map<std::string, std::string>& environment,
                                                           const GitCommand& command,
                                                           const std::shared_ptr<ProcessGroupHandle>& handle,
                                                           const LineCallback& onLine);

// Splits standard error into lines at LF and CR, skipping empty ones, keeping the unfinished rest.
class LineSplitter {
 public:
  // The whole lines the chunk completes.
  std::vector<std::string> feed(std::span<const std::uint8_t> chunk);
  // The unfinished rest, if any, as the last line.
  std::optional<std::string> finish();

 private:
  std::string buffer_;
};

}  // namespace qv::git
