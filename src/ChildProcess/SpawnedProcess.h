// One child process over pipes, owned until it has ended: its input, its output streamed to a
// receiver, its reaping and the ending of its process group.
#pragma once

#include <asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ChildProcess/ChildProcessPlan.h"
#include "ChildProcess/DescriptorReader.h"
#include "ChildProcess/OutputEndLatch.h"
#include "ChildProcess/ProcessLifetime.h"
#include "ChildProcess/ProcessTreeTerminator.h"
#include "Concurrency/Actor.h"
#include "Diagnostics/DiagnosticLog.h"
#include "core/Time.h"

namespace qv::childprocess {

class SpawnedProcess final : public concurrency::Actor, public std::enable_shared_from_this<SpawnedProcess> {
 public:
  static constexpr std::int64_t readBufferSize = 65536;
  // What stamps the exit. The reaper keeps its own copy and may run after the owner has let go of
  // the process, so whatever it reads must be owned by the closure.
  using ClockReading = std::function<Timestamp()>;
  static ClockReading systemClock();

  // Starts the child in a process group of its own, with every signal at its default and none
  // blocked, and its output already flowing to `receiver`. On failure no descriptor stays open. A
  // lost exit status is reported to `diagnostics` when one is given.
  static std::expected<std::shared_ptr<SpawnedProcess>, domain::LaunchFailureReason> launch(
      const concurrency::Executor& executor, const ChildProcessPlan& plan,
      std::shared_ptr<ChildOutputReceiving> receiver, ChildInput input,
      ClockReading clock = systemClock(), std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics = nullptr);

  SpawnedProcess(concurrency::Badge<SpawnedProcess>, const concurrency::Executor& executor, pid_t processID, ClockReading clock,
                 std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics);
  ~SpawnedProcess();

  // The child's process id, which is also its process group.
  pid_t processID() const { return processID_; }
  concurrency::Async<bool> isRunning();
  concurrency::Async<std::optional<domain::ExitInfo>> exitInfo();
  // The same value for every caller, once the exit is recorded.
  concurrency::Async<domain::ExitInfo> waitForExit();
  // Returns once standard output and standard error have both ended.
  concurrency::Async<void> wait();
  // True when written or queued behind a write in progress; false without an open input. A failed
  // write closes the input and drops what was queued.
  concurrency::Async<bool> write(Bytes bytes);
  concurrency::Async<void> closeInput();
  // SIGTERM to the group, SIGKILL after `grace` if the child is still running. Returns as soon as the
  // exit is recorded, or the owner lets go of the process, within the grace.
  concurrency::Async<ProcessTreeTerminator::Outcome> terminate(
      std::chrono::steady_clock::duration grace = std::chrono::seconds(2));
  // Stops the readers and closes the input. The child is still reaped when it ends, so it never
  // lingers as a zombie.
  concurrency::Async<void> dispose();

  struct ExitWatch;

 private:
  void start(platform::posix::UniqueFd output, platform::posix::UniqueFd error,
             std::optional<platform::posix::UniqueFd> input, std::shared_ptr<ChildOutputReceiving> receiver);
  // On the strand.
  void recordExit(domain::ExitInfo exit);
  bool isRunningOnStrand() const { return !exit_.has_value(); }
  std::optional<domain::ExitInfo> exitOnStrand() const { return exit_; }
  concurrency::Async<domain::ExitInfo> waitForExitOnStrand();
  concurrency::Async<bool> writeOnStrand(Bytes bytes);
  void closeInputNow();
  concurrency::Async<bool> drainInput();
  void disposeOnStrand();
  // Sends `signal` to the group unless the exit is recorded; true when sent. `onExit` is stopped when
  // the exit is recorded or the process goes.
  bool signalUnlessExited(int signal, concurrency::CancelSource onExit);
  static concurrency::Async<ProcessTreeTerminator::Outcome> terminateProcess(std::weak_ptr<SpawnedProcess> weak,
                                                                              std::chrono::steady_clock::duration grace);

  const pid_t processID_;
  const ClockReading clock_;
  std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics_;
  std::shared_ptr<ProcessLifetime> lifetime_ = std::make_shared<ProcessLifetime>();
  std::shared_ptr<OutputEndLatch> outputEnd_ = std::make_shared<OutputEndLatch>(2);
  std::vector<std::unique_ptr<DescriptorReader>> readers_;
  std::shared_ptr<ExitWatch> exitWatch_;

  // Touched only on the strand.
  std::optional<domain::ExitInfo> exit_;
  std::vector<concurrency::Waiter<domain::ExitInfo>> exitWaiters_;
  std::vector<concurrency::CancelSource> exitSignals_;
  std::optional<asio::posix::stream_descriptor> input_;
  std::deque<Bytes> pendingInput_;
  bool isWriting_ = false;
};

}  // namespace qv::childprocess
