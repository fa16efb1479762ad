// Owns the managed processes: their stored definitions, one runner and one log store each, the owner's
// consent to what they run, and the memory of completed requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "core/Uuid.h"
#include "domain/ManagedProcess.h"
#include "domain/ProcessSnapshot.h"
#include "processes/LogStore.h"
#include "processes/ManagedDefinitionReview.h"
#include "processes/ManagedProcessRunner.h"
#include "processes/ManagedProcessStore.h"
#include "processes/OperationLedger.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::processes {

// Turns a folder a device names inside a workspace into its checked path and its absolute location.
class WorkspaceDirectoryResolving {
 public:
  struct Resolved {
    domain::WorkspacePath path;
    std::string absolute;
  };
  virtual ~WorkspaceDirectoryResolving() = default;
  // invalidWorkingDirectory when the workspace is not registered or the folder is refused.
  virtual concurrency::Async<std::expected<Resolved, domain::ProcessError>> resolveDirectory(
      domain::WorkspacePath directory) = 0;
};

class ManagedRegistry final : public concurrency::Actor,
                              public std::enable_shared_from_this<ManagedRegistry> {
 public:
  template <class T>
  using Result = std::expected<T, domain::ProcessError>;

  struct Dependencies {
    std::shared_ptr<ManagedProcessStorage> storage;
    std::shared_ptr<WorkspaceDirectoryResolving> directories;
    std::shared_ptr<ManagedDefinitionConfirming> confirmation;
    // Where the storage is read and written.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    // The runners' back-off wait; the steady clock when empty.
    ManagedProcessRunner::Sleeping sleep;
    std::function<qv::Timestamp()> now;
    // How long a stopped process group has after SIGTERM.
    std::chrono::steady_clock::duration grace = std::chrono::seconds(2);
    // Each managed process launched in a transient scope of the user's service manager.
    bool inTransientScope = false;
  };

  static constexpr std::int64_t ledgerLimit = 256;

  static std::shared_ptr<ManagedRegistry> make(const concurrency::Executor& executor,
                                               Dependencies dependencies);
  ManagedRegistry(concurrency::Badge<ManagedRegistry>, const concurrency::Executor& executor,
                  Dependencies dependencies);

  // Runners made from now on tell `observer` of their changes; earlier ones keep theirs.
  concurrency::Async<void> setObserver(std::shared_ptr<ManagedProcessObserving> observer);
  // Runners starting, running, stopping or about to restart.
  concurrency::Async<std::int64_t> activeCount();
  // Sorted by name.
  concurrency::Async<std::vector<domain::ManagedProcess>> list();
  concurrency::Async<Result<domain::ManagedProcess>> process(domain::ManagedProcessID id);
  // The process's log, made empty on first use.
  concurrency::Async<Result<std::shared_ptr<LogStore>>> logs(domain::ManagedProcessID id);

  // Mutating requests act once per token. A token counts together with its `requester` (the device),
  // the kind of request and its target: the same token for another process or action is another
  // request. A repeat that arrives while its first request is still under way (waiting for the owner,
  // say) gets that request's answer.
  //
  // Asks the owner, then stores the definition; the process is not started.
  concurrency::Async<Result<domain::ManagedProcess>> define(std::string name,
                                                            domain::ManagedProcessDefinition definition,
                                                            domain::RestartPolicy policy,
                                                            domain::OperationToken token,
                                                            std::string requester = {});
  // A change of what runs (command, arguments, folder, environment) asks the owner and restarts a process
  // that was active; a new name or restart policy alone is applied in place.
  concurrency::Async<Result<domain::ManagedProcess>> update(domain::ManagedProcessID id, std::string name,
                                                            domain::ManagedProcessDefinition definition,
                                                            domain::RestartPolicy policy,
                                                            domain::OperationToken token,
                                                            std::string requester = {});
  concurrency::Async<Result<domain::ManagedProcess>> control(domain::ManagedProcessAction action,
                                                             domain::ManagedProcessID id,
                                                             domain::OperationToken token,
                                                             std::string requester = {});
  // The removed process, stopped; none for a token already used.
  concurrency::Async<Result<std::optional<domain::ManagedProcess>>> remove(domain::ManagedProcessID id,
                                                                           domain::OperationToken token,
                                                                           std::string requester = {});
  // Stops every runner and closes every log; definitions and their last runs stay stored.
  concurrency::Async<void> stopAll();

  concurrency::Async<std::vector<StoredManagedProcess>> storedProcesses();
  // Supervises a process an earlier agent left running; none when the definition or its folder is gone.
  concurrency::Async<std::optional<domain::ManagedProcess>> adopt(domain::ManagedProcessID id,
                                                                  domain::ProcessID pid,
                                                                  qv::Timestamp startedAt);
  // Clears the recorded last run; a failed save is ignored.
  concurrency::Async<void> forgetLastRun(domain::ManagedProcessID id);

 private:
  using Outcome = Result<std::optional<domain::ManagedProcess>>;
  using Operation = std::function<concurrency::Async<Outcome>()>;
  class Turn;
  class LaunchRecorder;

  concurrency::Async<void> setObserverOnStrand(std::shared_ptr<ManagedProcessObserving> observer);
  concurrency::Async<std::int64_t> activeCountOnStrand();
  concurrency::Async<std::vector<domain::ManagedProcess>> listOnStrand();
  concurrency::Async<Result<domain::ManagedProcess>> processOnStrand(domain::ManagedProcessID id);
  concurrency::Async<Result<std::shared_ptr<LogStore>>> logsOnStrand(domain::ManagedProcessID id);
  concurrency::Async<Outcome> onceOnStrand(OperationLedger::Key key, Operation operation);
  concurrency::Async<Outcome> defineOnce(std::string name, domain::ManagedProcessDefinition definition,
                                         domain::RestartPolicy policy, OperationLedger::Key key);
  concurrency::Async<Outcome> updateOnce(domain::ManagedProcessID id, std::string name,
                                         domain::ManagedProcessDefinition definition,
                                         domain::RestartPolicy policy, OperationLedger::Key key);
  concurrency::Async<Outcome> updateExecution(domain::ManagedProcessID id, std::string name,
                                              domain::ManagedProcessDefinition definition,
                                              domain::RestartPolicy policy, OperationLedger::Key key);
  concurrency::Async<Outcome> controlOnce(domain::ManagedProcessAction action, domain::ManagedProcessID id,
                                          OperationLedger::Key key);
  concurrency::Async<Outcome> removeOnce(domain::ManagedProcessID id, OperationLedger::Key key);
  concurrency::Async<void> stopAllOnStrand();
  concurrency::Async<std::vector<StoredManagedProcess>> storedProcessesOnStrand();
  concurrency::Async<std::optional<domain::ManagedProcess>> adoptOnStrand(domain::ManagedProcessID id,
                                                                          domain::ProcessID pid,
                                                                          qv::Timestamp startedAt);
  concurrency::Async<void> forgetLastRunOnStrand(domain::ManagedProcessID id);
  concurrency::Async<void> recordLaunchOnStrand(domain::ManagedProcessID id, domain::ProcessID pid,
                                                qv::Timestamp since);

  concurrency::Async<void> loadIfNeeded();
  concurrency::Async<Result<void>> save();
  // Waits until no other change of the process is under way; the turn ends with the returned guard.
  concurrency::Async<void> waitForTurn(domain::ManagedProcessID id);
  void endTurn(domain::ManagedProcessID id);
  const StoredManagedProcess* record(const domain::ManagedProcessID& id) const;
  concurrency::Async<Result<domain::ManagedProcess>> snapshot(domain::ManagedProcessID id);
  concurrency::Async<domain::ManagedProcess> storedSnapshot(StoredManagedProcess record);
  concurrency::Async<Result<std::shared_ptr<ManagedProcessRunner>>> runner(StoredManagedProcess record);
  std::shared_ptr<LogStore> logStore(domain::ManagedProcessID id);
  concurrency::Async<void> renewLogStore(domain::ManagedProcessID id);
  concurrency::Async<Result<void>> recordLastRun(domain::ManagedProcessID id,
                                                 std::shared_ptr<ManagedProcessRunner> runner);
  std::shared_ptr<ManagedProcessRunner> takeRunner(const domain::ManagedProcessID& id);

  Dependencies dependencies_;
  std::shared_ptr<ManagedProcessObserving> observer_;
  std::map<qv::Uuid, StoredManagedProcess> stored_;
  std::map<qv::Uuid, std::shared_ptr<ManagedProcessRunner>> runners_;
  std::map<qv::Uuid, std::shared_ptr<LogStore>> logStores_;
  bool isLoaded_ = false;
  bool isLoading_ = false;
  std::vector<concurrency::Waiter<void>> loadWaiters_;
  OperationLedger ledger_{ledgerLimit};
  // Requests under way by key, with the repeats waiting for their answer.
  std::map<OperationLedger::Key, std::vector<concurrency::Waiter<Outcome>>> underWay_;
  // Processes with a change under way, with the changes queued behind it.
  std::map<qv::Uuid, std::deque<concurrency::Waiter<void>>> turns_;
};

}  // namespace qv::processes
