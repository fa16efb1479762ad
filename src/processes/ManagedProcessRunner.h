// Supervises one managed process: launches it in its own process group, restarts it after failures as
// its policy allows, stops it group-wide, and takes over one left running by an earlier agent.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess/SpawnedProcess.h"
#include "Concurrency/Actor.h"
#include "Concurrency/TaskHandle.h"
#include "domain/ManagedProcess.h"
#include "platform/posix/UniqueFd.h"
#include "processes/LogStore.h"

namespace qv::processes {

// Told about every state change of a managed process, awaited in order.
class ManagedProcessObserving {
 public:
  virtual ~ManagedProcessObserving() = default;
  virtual concurrency::Async<void> managedProcessDidChange(domain::ManagedProcess process) = 0;
};

// Tells each observer in turn, awaiting one before the next.
class ManagedProcessObservers final : public ManagedProcessObserving {
 public:
  explicit ManagedProcessObservers(std::vector<std::shared_ptr<ManagedProcessObserving>> observers);
  concurrency::Async<void> managedProcessDidChange(domain::ManagedProcess process) override;

 private:
  std::vector<std::shared_ptr<ManagedProcessObserving>> observers_;
};

class ManagedProcessRunner final : public concurrency::Actor,
                                   public std::enable_shared_from_this<ManagedProcessRunner> {
 public:
  // Waits a span; false when cancelled first.
  using Sleeping = std::function<concurrency::Async<bool>(qv::Duration, concurrency::CancelToken)>;
  using Result = std::expected<void, domain::ProcessError>;

  struct Settings {
    domain::ManagedProcessID identifier;
    std::string name;
    domain::ManagedProcessDefinition definition;
    // Where the child starts, resolved by the registry.
    std::string absoluteDirectory;
    domain::RestartPolicy policy;
    std::shared_ptr<LogStore> logs;
    std::shared_ptr<ManagedProcessObserving> observer;
    // The back-off wait; the system's steady clock when empty.
    Sleeping sleep;
    std::function<qv::Timestamp()> now;
    // How long a group has after SIGTERM before SIGKILL.
    std::chrono::steady_clock::duration grace = std::chrono::seconds(2);
    // How long the runner waits for an ended child's output to end before it goes on: a process the
    // child left behind may hold its pipes open.
    std::chrono::steady_clock::duration outputDrain = std::chrono::seconds(2);
    // Each launch in a transient scope of the user's service manager.
    bool inTransientScope = false;
  };

  // A run of at least this long resets the count of restart attempts.
  static constexpr qv::Duration stableRun = std::chrono::seconds(60);

  static std::shared_ptr<ManagedProcessRunner> make(const concurrency::Executor& executor, Settings settings);
  ManagedProcessRunner(concurrency::Badge<ManagedProcessRunner>, const concurrency::Executor& executor,
                       Settings settings);
  ~ManagedProcessRunner();

  concurrency::Async<domain::ManagedProcess> snapshot();
  concurrency::Async<domain::ManagedProcessState> state();
  const std::shared_ptr<LogStore>& logs() const { return settings_.logs; }

  // alreadyRunning while active; launchFailed with the launcher's reason.
  concurrency::Async<Result> start();
  // notRunning while stopped or crashed. Once begun it ends the group, SIGKILL after the grace.
  concurrency::Async<Result> stop();
  concurrency::Async<Result> restart();
  // Supervises a process an earlier agent left running, watched through a pidfd: its exit makes the
  // runner stopped. Nothing happens while active, or when that process has already gone.
  concurrency::Async<void> adopt(domain::ProcessID pid, qv::Timestamp startedAt);
  concurrency::Async<void> update(std::string name, domain::RestartPolicy policy);
  concurrency::Async<void> stopIfActive();

 private:
  struct Adopted {
    domain::ProcessID pid;
    std::shared_ptr<platform::posix::UniqueFd> pidfd;
  };

  domain::ManagedProcess snapshotOnStrand() const;
  domain::ManagedProcessState stateOnStrand() const { return state_; }
  concurrency::Async<Result> startOnStrand();
  concurrency::Async<Result> stopOnStrand();
  concurrency::Async<Result> restartOnStrand();
  concurrency::Async<void> adoptOnStrand(domain::ProcessID pid, qv::Timestamp startedAt);
  concurrency::Async<void> updateOnStrand(std::string name, domain::RestartPolicy policy);
  concurrency::Async<void> stopIfActiveOnStrand();

  concurrency::Async<Result> launch();
  concurrency::Async<void> handleExit(std::shared_ptr<childprocess::SpawnedProcess> child,
                                      domain::ExitInfo exit, concurrency::CancelToken token);
  concurrency::Async<void> handleAdoptedExit(std::int32_t pid);
  concurrency::Async<void> scheduleRestart(concurrency::CancelToken token);
  concurrency::Async<void> transition(domain::ManagedProcessState state);
  concurrency::Async<void> endAdopted(Adopted adopted);
  // Disposes of the ended child once its output has ended; waits for that, or for the drain span.
  concurrency::Async<void> untilOutputEnds(std::shared_ptr<childprocess::SpawnedProcess> child);
  void cancelSupervisor();

  static concurrency::Async<void> supervise(std::weak_ptr<ManagedProcessRunner> weak,
                                            std::shared_ptr<childprocess::SpawnedProcess> child,
                                            concurrency::CancelToken token);
  static concurrency::Async<void> watchAdopted(std::weak_ptr<ManagedProcessRunner> weak, Adopted adopted,
                                               concurrency::CancelToken token);

  Settings settings_;
  domain::ManagedProcessState state_ = domain::ManagedProcessStateCase::stopped{};
  std::optional<domain::ExitInfo> lastExit_;
  std::shared_ptr<childprocess::SpawnedProcess> running_;
  std::optional<qv::Timestamp> runningSince_;
  std::optional<Adopted> adopted_;
  std::optional<concurrency::TaskHandle> supervisor_;
  std::int64_t attempt_ = 0;
  // Counts launches, adoptions and stops: an exit handled across a wait sees whether the runner was taken
  // over meanwhile.
  std::uint64_t turn_ = 0;
  bool isStopRequested_ = false;
};

}  // namespace qv::processes
