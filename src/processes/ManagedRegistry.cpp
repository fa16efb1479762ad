// The managed-process registry: definitions with consent, runners and logs per process, once-per-token
// requests and the record of each process's last run.
#include "processes/ManagedRegistry.h"

#include <algorithm>

#include "Concurrency/BlockingIOExecutor.h"

namespace qv::processes {

using concurrency::Async;
namespace State = domain::ManagedProcessStateCase;
namespace Failure = domain::ProcessErrorCase;

// Holds a process's turn for one change; the next change queued for it goes on when this ends.
class ManagedRegistry::Turn {
 public:
  Turn(std::shared_ptr<ManagedRegistry> registry, domain::ManagedProcessID id)
      : registry_(std::move(registry)), id_(id) {}
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { registry_->endTurn(id_); }

 private:
  std::shared_ptr<ManagedRegistry> registry_;
  domain::ManagedProcessID id_;
};

// Records every launch as the process's last run, automatic restarts included, so that a process left
// running by an agent that ended is found again.
class ManagedRegistry::LaunchRecorder final : public ManagedProcessObserving {
 public:
  explicit LaunchRecorder(std::weak_ptr<ManagedRegistry> registry) : registry_(std::move(registry)) {}
  Async<void> managedProcessDidChange(domain::ManagedProcess process) override {
    auto* running = std::get_if<State::running>(&process.state);
    auto registry = registry_.lock();
    if (!running || !registry) co_return;
    co_await registry->onStrand(&ManagedRegistry::recordLaunchOnStrand, process.id, running->pid,
                                running->since);
  }

 private:
  std::weak_ptr<ManagedRegistry> registry_;
};

namespace {

domain::WorkspacePath storedDirectory(const StoredManagedProcess& record) {
  return domain::WorkspacePath{domain::WorkspaceID(record.workspace), record.directory};
}

domain::ManagedProcessID identifier(const StoredManagedProcess& record) {
  return domain::ManagedProcessID(record.id);
}

// What decides what runs; a change of it needs the owner's consent.
bool runsTheSame(const StoredManagedProcess& record, const domain::ManagedProcessDefinition& definition) {
  return record.command == definition.command && record.arguments == definition.arguments &&
         record.workspace == definition.workingDirectory.workspace.rawValue &&
         record.directory == definition.workingDirectory.components &&
         record.environment == definition.environment;
}

domain::ManagedProcess answer(const StoredManagedProcess& record, domain::WorkspacePath directory) {
  return domain::ManagedProcess{identifier(record),
                                record.name,
                                domain::ManagedProcessDefinition{record.command, record.arguments,
                                                                 std::move(directory), record.environment},
                                State::stopped{},
                                record.restartPolicy.policy(),
                                std::nullopt};
}

std::string scope(const std::string& requester, std::string_view kind, const domain::ManagedProcessID& id) {
  return requester + "\n" + std::string(kind) + "\n" + id.rawValue.text();
}

template <class T>
ManagedRegistry::Result<T> failed(domain::ProcessError error) {
  return std::unexpected(std::move(error));
}

// A define, update or control answers a process whenever it succeeds.
ManagedRegistry::Result<domain::ManagedProcess> present(
    ManagedRegistry::Result<std::optional<domain::ManagedProcess>> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(**outcome);
}

}  // namespace

std::shared_ptr<ManagedRegistry> ManagedRegistry::make(const concurrency::Executor& executor,
                                                       Dependencies dependencies) {
  if (!dependencies.now) dependencies.now = childprocess::SpawnedProcess::systemClock();
  return concurrency::makeActor<ManagedRegistry>(executor, std::move(dependencies));
}

ManagedRegistry::ManagedRegistry(concurrency::Badge<ManagedRegistry>, const concurrency::Executor& executor,
                                 Dependencies dependencies)
    : Actor(executor), dependencies_(std::move(dependencies)) {}

Async<void> ManagedRegistry::setObserver(std::shared_ptr<ManagedProcessObserving> observer) {
  return onStrand(&ManagedRegistry::setObserverOnStrand, std::move(observer));
}
Async<std::int64_t> ManagedRegistry::activeCount() {
  return onStrand(&ManagedRegistry::activeCountOnStrand);
}
Async<std::vector<domain::ManagedProcess>> ManagedRegistry::list() {
  return onStrand(&ManagedRegistry::listOnStrand);
}
Async<ManagedRegistry::Result<domain::ManagedProcess>> ManagedRegistry::process(domain::ManagedProcessID id) {
  return onStrand(&ManagedRegistry::processOnStrand, id);
}
Async<ManagedRegistry::Result<std::shared_ptr<LogStore>>> ManagedRegistry::logs(domain::ManagedProcessID id) {
  return onStrand(&ManagedRegistry::logsOnStrand, id);
}
Async<void> ManagedRegistry::stopAll() {
  return onStrand(&ManagedRegistry::stopAllOnStrand);
}
Async<std::vector<StoredManagedProcess>> ManagedRegistry::storedProcesses() {
  return onStrand(&ManagedRegistry::storedProcessesOnStrand);
}
Async<std::optional<domain::ManagedProcess>> ManagedRegistry::adopt(domain::ManagedProcessID id,
                                                                    domain::ProcessID pid,
                                                                    qv::Timestamp startedAt) {
  return onStrand(&ManagedRegistry::adoptOnStrand, id, pid, startedAt);
}
Async<void> ManagedRegistry::forgetLastRun(domain::ManagedProcessID id) {
  return onStrand(&ManagedRegistry::forgetLastRunOnStrand, id);
}

Async<ManagedRegistry::Result<domain::ManagedProcess>> ManagedRegistry::define(
    std::string name, domain::ManagedProcessDefinition definition, domain::RestartPolicy policy,
    domain::OperationToken token, std::string requester) {
  OperationLedger::Key key{token, requester + "\ndefine"};
  Operation operation = [self = shared_from_this(), name = std::move(name),
                         definition = std::move(definition), policy = std::move(policy),
                         key] { return self->defineOnce(name, definition, policy, key); };
  co_return present(co_await onStrand(&ManagedRegistry::onceOnStrand, key, std::move(operation)));
}

Async<ManagedRegistry::Result<domain::ManagedProcess>> ManagedRegistry::update(
    domain::ManagedProcessID id, std::string name, domain::ManagedProcessDefinition definition,
    domain::RestartPolicy policy, domain::OperationToken token, std::string requester) {
  OperationLedger::Key key{token, scope(requester, "update", id)};
  Operation operation = [self = shared_from_this(), id, name = std::move(name),
                         definition = std::move(definition), policy = std::move(policy),
                         key] { return self->updateOnce(id, name, definition, policy, key); };
  co_return present(co_await onStrand(&ManagedRegistry::onceOnStrand, key, std::move(operation)));
}

Async<ManagedRegistry::Result<domain::ManagedProcess>> ManagedRegistry::control(
    domain::ManagedProcessAction action, domain::ManagedProcessID id, domain::OperationToken token,
    std::string requester) {
  OperationLedger::Key key{token, scope(requester, "control " + std::string(qv::rawValue(action)), id)};
  Operation operation = [self = shared_from_this(), action, id, key] {
    return self->controlOnce(action, id, key);
  };
  co_return present(co_await onStrand(&ManagedRegistry::onceOnStrand, key, std::move(operation)));
}

Async<ManagedRegistry::Result<std::optional<domain::ManagedProcess>>> ManagedRegistry::remove(
    domain::ManagedProcessID id, domain::OperationToken token, std::string requester) {
  OperationLedger::Key key{token, scope(requester, "remove", id)};
  Operation operation = [self = shared_from_this(), id, key] { return self->removeOnce(id, key); };
  co_return co_await onStrand(&ManagedRegistry::onceOnStrand, key, std::move(operation));
}

// A repeat of a request still under way waits for its answer rather than acting (or asking) again.
Async<ManagedRegistry::Outcome> ManagedRegistry::onceOnStrand(OperationLedger::Key key, Operation operation) {
  if (auto found = underWay_.find(key); found != underWay_.end()) {
    auto executor = co_await asio::this_coro::executor;
    auto park = [&waiters = found->second](concurrency::Waiter<Outcome> waiter) {
      waiters.push_back(std::move(waiter));
    };
    co_return co_await concurrency::suspend<Outcome>(executor, std::move(park));
  }
  underWay_.emplace(key, std::vector<concurrency::Waiter<Outcome>>{});
  auto outcome = co_await operation();
  auto waiters = std::move(underWay_.extract(key).mapped());
  for (auto& waiter : waiters) waiter.resume(outcome);
  co_return outcome;
}

Async<void> ManagedRegistry::setObserverOnStrand(std::shared_ptr<ManagedProcessObserving> observer) {
  observer_ = std::move(observer);
  co_return;
}

Async<std::int64_t> ManagedRegistry::activeCountOnStrand() {
  auto runners = runners_;
  std::int64_t count = 0;
  for (const auto& [id, runner] : runners)
    if (domain::isActive(co_await runner->state())) ++count;
  co_return count;
}

Async<void> ManagedRegistry::loadIfNeeded() {
  if (isLoaded_) co_return;
  if (isLoading_) {
    auto executor = co_await asio::this_coro::executor;
    auto park = [this](concurrency::Waiter<void> waiter) { loadWaiters_.push_back(std::move(waiter)); };
    co_await concurrency::suspend<void>(executor, std::move(park));
    co_return;
  }
  isLoading_ = true;
  auto job = [storage = dependencies_.storage] { return storage->load(); };
  auto loaded = co_await dependencies_.blocking->run(std::move(job));
  if (loaded)
    for (auto& record : *loaded) stored_.insert_or_assign(record.id, std::move(record));
  isLoaded_ = true;
  isLoading_ = false;
  for (auto& waiter : std::exchange(loadWaiters_, {})) waiter.resume();
}

Async<ManagedRegistry::Result<void>> ManagedRegistry::save() {
  std::vector<StoredManagedProcess> records;
  for (const auto& [id, record] : stored_) records.push_back(record);
  auto job = [storage = dependencies_.storage, records = std::move(records)] {
    return storage->save(records).has_value();
  };
  auto saved = co_await dependencies_.blocking->run(std::move(job));
  if (!saved || !*saved) co_return failed<void>(Failure::unavailable{});
  co_return Result<void>{};
}

Async<void> ManagedRegistry::waitForTurn(domain::ManagedProcessID id) {
  auto found = turns_.find(id.rawValue);
  if (found == turns_.end()) {
    turns_.emplace(id.rawValue, std::deque<concurrency::Waiter<void>>{});
    co_return;
  }
  auto executor = co_await asio::this_coro::executor;
  auto park = [&queue = found->second](concurrency::Waiter<void> waiter) {
    queue.push_back(std::move(waiter));
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

// The turn passes to the first change waiting, which then holds it.
void ManagedRegistry::endTurn(domain::ManagedProcessID id) {
  auto found = turns_.find(id.rawValue);
  if (found == turns_.end()) return;
  if (found->second.empty()) {
    turns_.erase(found);
    return;
  }
  auto next = std::move(found->second.front());
  found->second.pop_front();
  next.resume();
}

const StoredManagedProcess* ManagedRegistry::record(const domain::ManagedProcessID& id) const {
  auto found = stored_.find(id.rawValue);
  return found == stored_.end() ? nullptr : &found->second;
}

Async<domain::ManagedProcess> ManagedRegistry::storedSnapshot(StoredManagedProcess record) {
  auto resolved = co_await dependencies_.directories->resolveDirectory(storedDirectory(record));
  co_return answer(record, resolved ? resolved->path : storedDirectory(record));
}

Async<ManagedRegistry::Result<domain::ManagedProcess>> ManagedRegistry::snapshot(
    domain::ManagedProcessID id) {
  if (auto found = runners_.find(id.rawValue); found != runners_.end()) {
    auto runner = found->second;
    co_return co_await runner->snapshot();
  }
  const auto* stored = record(id);
  if (!stored) co_return failed<domain::ManagedProcess>(Failure::managedNotFound{id});
  co_return co_await storedSnapshot(*stored);
}

Async<std::vector<domain::ManagedProcess>> ManagedRegistry::listOnStrand() {
  co_await loadIfNeeded();
  std::vector<StoredManagedProcess> records;
  for (const auto& [id, record] : stored_) records.push_back(record);
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<domain::ManagedProcess> processes;
  for (const auto& record : records) {
    auto process = co_await snapshot(identifier(record));
    // Removed while the list was being made.
    if (process) processes.push_back(std::move(*process));
  }
  co_return processes;
}

Async<ManagedRegistry::Result<domain::ManagedProcess>> ManagedRegistry::processOnStrand(
    domain::ManagedProcessID id) {
  co_await loadIfNeeded();
  co_return co_await snapshot(id);
}

Async<ManagedRegistry::Result<std::shared_ptr<LogStore>>> ManagedRegistry::logsOnStrand(
    domain::ManagedProcessID id) {
  co_await loadIfNeeded();
  if (!record(id)) co_return failed<std::shared_ptr<LogStore>>(Failure::managedNotFound{id});
  co_return logStore(id);
}

std::shared_ptr<LogStore> ManagedRegistry::logStore(domain::ManagedProcessID id) {
  auto& store = logStores_[id.rawValue];
  if (!store) store = LogStore::make(generalExecutor(), id, LogStore::standardCapacityBytes, 0);
  return store;
}

// Numbers go on after the old log's, whose readers are ended.
Async<void> ManagedRegistry::renewLogStore(domain::ManagedProcessID id) {
  auto found = logStores_.find(id.rawValue);
  if (found == logStores_.end()) co_return;
  auto old = found->second;
  auto next = co_await old->nextSequence();
  logStores_.insert_or_assign(id.rawValue,
                              LogStore::make(generalExecutor(), id, LogStore::standardCapacityBytes, next));
  co_await old->close();
}

Async<ManagedRegistry::Result<std::shared_ptr<ManagedProcessRunner>>> ManagedRegistry::runner(
    StoredManagedProcess stored) {
  auto id = identifier(stored);
  if (auto found = runners_.find(stored.id); found != runners_.end()) co_return found->second;
  auto resolved = co_await dependencies_.directories->resolveDirectory(storedDirectory(stored));
  if (!resolved) co_return failed<std::shared_ptr<ManagedProcessRunner>>(resolved.error());
  // Made by another request, or removed, while the folder was resolved.
  if (auto found = runners_.find(stored.id); found != runners_.end()) co_return found->second;
  if (!record(id)) co_return failed<std::shared_ptr<ManagedProcessRunner>>(Failure::managedNotFound{id});
  std::vector<std::shared_ptr<ManagedProcessObserving>> observers{
      std::make_shared<LaunchRecorder>(weak_from_this())};
  if (observer_) observers.push_back(observer_);
  ManagedProcessRunner::Settings settings{
      .identifier = id,
      .name = stored.name,
      .definition = {stored.command, stored.arguments, resolved->path, stored.environment},
      .absoluteDirectory = resolved->absolute,
      .policy = stored.restartPolicy.policy(),
      .logs = logStore(id),
      .observer = std::make_shared<ManagedProcessObservers>(std::move(observers)),
      .sleep = dependencies_.sleep,
      .now = dependencies_.now,
      .grace = dependencies_.grace,
      .inTransientScope = dependencies_.inTransientScope,
  };
  auto made = ManagedProcessRunner::make(generalExecutor(), std::move(settings));
  runners_.emplace(stored.id, made);
  co_return made;
}

std::shared_ptr<ManagedProcessRunner> ManagedRegistry::takeRunner(const domain::ManagedProcessID& id) {
  auto found = runners_.find(id.rawValue);
  if (found == runners_.end()) return nullptr;
  auto taken = std::move(found->second);
  runners_.erase(found);
  return taken;
}

Async<ManagedRegistry::Result<void>> ManagedRegistry::recordLastRun(
    domain::ManagedProcessID id, std::shared_ptr<ManagedProcessRunner> runner) {
  auto state = co_await runner->state();
  auto found = stored_.find(id.rawValue);
  if (found == stored_.end()) co_return Result<void>{};
  auto* running = std::get_if<State::running>(&state);
  found->second.lastPID = running ? std::optional(running->pid.rawValue) : std::nullopt;
  found->second.lastStartedAt = running ? std::optional(running->since) : std::nullopt;
  co_return co_await save();
}

Async<void> ManagedRegistry::recordLaunchOnStrand(domain::ManagedProcessID id, domain::ProcessID pid,
                                                  qv::Timestamp since) {
  auto found = stored_.find(id.rawValue);
  if (found == stored_.end()) co_return;
  if (found->second.lastPID == pid.rawValue && found->second.lastStartedAt == since) co_return;
  found->second.lastPID = pid.rawValue;
  found->second.lastStartedAt = since;
  (void)co_await save();
}

Async<ManagedRegistry::Outcome> ManagedRegistry::defineOnce(std::string name,
                                                            domain::ManagedProcessDefinition definition,
                                                            domain::RestartPolicy policy,
                                                            OperationLedger::Key key) {
  co_await loadIfNeeded();
  if (auto done = ledger_.completion(key); done && done->owner)
    if (const auto* defined = record(*done->owner)) co_return answer(*defined, storedDirectory(*defined));

  auto resolved = co_await dependencies_.directories->resolveDirectory(definition.workingDirectory);
  if (!resolved) co_return failed<std::optional<domain::ManagedProcess>>(resolved.error());
  auto review = ManagedDefinitionReview::make(name, definition, resolved->absolute, std::nullopt);
  if (!co_await dependencies_.confirmation->confirm(std::move(review)))
    co_return failed<std::optional<domain::ManagedProcess>>(Failure::definitionNotConfirmed{});

  auto id = domain::ManagedProcessID(qv::Uuid::random());
  StoredManagedProcess defined{id.rawValue,
                               std::move(name),
                               definition.command,
                               definition.arguments,
                               definition.workingDirectory.workspace.rawValue,
                               definition.workingDirectory.components,
                               definition.environment,
                               StoredRestartPolicy::from(policy),
                               std::nullopt,
                               std::nullopt};
  stored_.insert_or_assign(id.rawValue, defined);
  ledger_.record(key, dependencies_.now(), id);
  auto saved = co_await save();
  if (!saved) co_return failed<std::optional<domain::ManagedProcess>>(saved.error());
  co_return co_await storedSnapshot(defined);
}

Async<ManagedRegistry::Outcome> ManagedRegistry::updateOnce(domain::ManagedProcessID id, std::string name,
                                                            domain::ManagedProcessDefinition definition,
                                                            domain::RestartPolicy policy,
                                                            OperationLedger::Key key) {
  co_await loadIfNeeded();
  const auto* current = record(id);
  if (!current) co_return failed<std::optional<domain::ManagedProcess>>(Failure::managedNotFound{id});
  if (ledger_.completion(key)) {
    auto snapshotted = co_await snapshot(id);
    if (!snapshotted) co_return failed<std::optional<domain::ManagedProcess>>(snapshotted.error());
    co_return std::move(*snapshotted);
  }
  if (!runsTheSame(*current, definition))
    co_return co_await updateExecution(id, name, definition, policy, key);

  auto resolved = co_await dependencies_.directories->resolveDirectory(definition.workingDirectory);
  if (!resolved) co_return failed<std::optional<domain::ManagedProcess>>(resolved.error());
  co_await waitForTurn(id);
  Turn turn(shared_from_this(), id);
  auto found = stored_.find(id.rawValue);
  if (found == stored_.end())
    co_return failed<std::optional<domain::ManagedProcess>>(Failure::managedNotFound{id});
  found->second.name = name;
  found->second.restartPolicy = StoredRestartPolicy::from(policy);
  auto renamed = found->second;
  ledger_.record(key, dependencies_.now(), std::nullopt);
  auto saved = co_await save();
  if (!saved) co_return failed<std::optional<domain::ManagedProcess>>(saved.error());
  if (auto running = runners_.find(id.rawValue); running != runners_.end()) {
    auto runner = running->second;
    co_await runner->update(name, policy);
    co_return co_await runner->snapshot();
  }
  co_return co_await storedSnapshot(renamed);
}

// What runs changes: the owner is asked, then an active process is stopped, its log begun anew and the
// new definition started. The process's turn keeps a removal or control from running in between.
Async<ManagedRegistry::Outcome> ManagedRegistry::updateExecution(domain::ManagedProcessID id,
                                                                 std::string name,
                                                                 domain::ManagedProcessDefinition definition,
                                                                 domain::RestartPolicy policy,
                                                                 OperationLedger::Key key) {
  using Answer = std::optional<domain::ManagedProcess>;
  auto resolved = co_await dependencies_.directories->resolveDirectory(definition.workingDirectory);
  if (!resolved) co_return failed<Answer>(resolved.error());
  const auto* current = record(id);
  if (!current) co_return failed<Answer>(Failure::managedNotFound{id});
  auto before = *current;
  auto previousFolder = co_await dependencies_.directories->resolveDirectory(storedDirectory(before));
  ManagedDefinitionReview::Previous previous{shellQuotedCommandLine(before.command, before.arguments),
                                             std::nullopt};
  if (previousFolder && previousFolder->absolute != resolved->absolute)
    previous.directory = previousFolder->absolute;
  auto review = ManagedDefinitionReview::make(name, definition, resolved->absolute, std::move(previous));
  if (!co_await dependencies_.confirmation->confirm(std::move(review)))
    co_return failed<Answer>(Failure::definitionNotConfirmed{});

  co_await waitForTurn(id);
  Turn turn(shared_from_this(), id);
  if (!record(id)) co_return failed<Answer>(Failure::managedNotFound{id});
  bool wasActive = false;
  if (auto old = takeRunner(id)) {
    wasActive = domain::isActive(co_await old->state());
    co_await old->stopIfActive();
  }
  co_await renewLogStore(id);
  auto found = stored_.find(id.rawValue);
  if (found == stored_.end()) co_return failed<Answer>(Failure::managedNotFound{id});
  auto& changed = found->second;
  changed.name = name;
  changed.restartPolicy = StoredRestartPolicy::from(policy);
  changed.command = definition.command;
  changed.arguments = definition.arguments;
  changed.workspace = definition.workingDirectory.workspace.rawValue;
  changed.directory = definition.workingDirectory.components;
  changed.environment = definition.environment;
  changed.lastPID.reset();
  changed.lastStartedAt.reset();
  auto after = changed;
  ledger_.record(key, dependencies_.now(), std::nullopt);
  auto saved = co_await save();
  if (!saved) co_return failed<Answer>(saved.error());
  if (!wasActive) co_return co_await storedSnapshot(after);

  auto made = co_await runner(after);
  if (!made) co_return failed<Answer>(made.error());
  auto fresh = *made;
  auto started = co_await fresh->start();
  if (!started) co_return failed<Answer>(started.error());
  auto recorded = co_await recordLastRun(id, fresh);
  if (!recorded) co_return failed<Answer>(recorded.error());
  co_return co_await fresh->snapshot();
}

Async<ManagedRegistry::Outcome> ManagedRegistry::controlOnce(domain::ManagedProcessAction action,
                                                             domain::ManagedProcessID id,
                                                             OperationLedger::Key key) {
  using Answer = std::optional<domain::ManagedProcess>;
  co_await loadIfNeeded();
  if (!record(id)) co_return failed<Answer>(Failure::managedNotFound{id});
  if (ledger_.completion(key)) {
    auto snapshotted = co_await snapshot(id);
    if (!snapshotted) co_return failed<Answer>(snapshotted.error());
    co_return std::move(*snapshotted);
  }
  co_await waitForTurn(id);
  Turn turn(shared_from_this(), id);
  const auto* current = record(id);
  if (!current) co_return failed<Answer>(Failure::managedNotFound{id});
  auto made = co_await runner(*current);
  if (!made) co_return failed<Answer>(made.error());
  auto held = *made;
  ManagedProcessRunner::Result acted;
  switch (action) {
    case domain::ManagedProcessAction::start:
      acted = co_await held->start();
      break;
    case domain::ManagedProcessAction::stop:
      acted = co_await held->stop();
      break;
    case domain::ManagedProcessAction::restart:
      acted = co_await held->restart();
      break;
  }
  if (!acted) co_return failed<Answer>(acted.error());
  ledger_.record(key, dependencies_.now(), std::nullopt);
  auto recorded = co_await recordLastRun(id, held);
  if (!recorded) co_return failed<Answer>(recorded.error());
  co_return co_await held->snapshot();
}

Async<ManagedRegistry::Outcome> ManagedRegistry::removeOnce(domain::ManagedProcessID id,
                                                            OperationLedger::Key key) {
  using Answer = std::optional<domain::ManagedProcess>;
  co_await loadIfNeeded();
  if (ledger_.completion(key)) co_return Answer{};
  co_await waitForTurn(id);
  Turn turn(shared_from_this(), id);
  auto removed = co_await snapshot(id);
  if (!removed) co_return failed<Answer>(removed.error());
  if (!stored_.erase(id.rawValue)) co_return failed<Answer>(Failure::managedNotFound{id});
  ledger_.releaseOwner(id);
  if (auto runner = takeRunner(id)) co_await runner->stopIfActive();
  if (auto found = logStores_.find(id.rawValue); found != logStores_.end()) {
    auto store = std::move(found->second);
    logStores_.erase(found);
    co_await store->close();
  }
  auto saved = co_await save();
  if (!saved) co_return failed<Answer>(saved.error());
  ledger_.record(key, dependencies_.now(), std::nullopt);
  removed->state = State::stopped{};
  co_return Answer(std::move(*removed));
}

Async<void> ManagedRegistry::stopAllOnStrand() {
  auto runners = std::exchange(runners_, {});
  for (const auto& [id, runner] : runners) co_await runner->stopIfActive();
  auto stores = std::exchange(logStores_, {});
  for (const auto& [id, store] : stores) co_await store->close();
}

Async<std::vector<StoredManagedProcess>> ManagedRegistry::storedProcessesOnStrand() {
  co_await loadIfNeeded();
  std::vector<StoredManagedProcess> records;
  for (const auto& [id, record] : stored_) records.push_back(record);
  co_return records;
}

Async<std::optional<domain::ManagedProcess>> ManagedRegistry::adoptOnStrand(domain::ManagedProcessID id,
                                                                            domain::ProcessID pid,
                                                                            qv::Timestamp startedAt) {
  co_await loadIfNeeded();
  const auto* current = record(id);
  if (!current) co_return std::nullopt;
  auto made = co_await runner(*current);
  if (!made) co_return std::nullopt;
  auto held = *made;
  co_await held->adopt(pid, startedAt);
  co_return co_await held->snapshot();
}

Async<void> ManagedRegistry::forgetLastRunOnStrand(domain::ManagedProcessID id) {
  co_await loadIfNeeded();
  auto found = stored_.find(id.rawValue);
  if (found == stored_.end()) co_return;
  found->second.lastPID.reset();
  found->second.lastStartedAt.reset();
  (void)co_await save();
}

}  // namespace qv::processes
