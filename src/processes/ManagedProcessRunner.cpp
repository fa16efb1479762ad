// The managed-process runner: launch, supervision, back-off restarts, group-wide stops and adoption.
#include "processes/ManagedProcessRunner.h"

#include <signal.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <cstdlib>

#include "Concurrency/Sleep.h"
#include "platform/posix/SystemCalls.h"
#include "processes/ManagedLaunch.h"
#include "processes/PinnedProcessGroup.h"

namespace qv::processes {

using concurrency::Async;
using concurrency::CancelToken;
namespace posix = platform::posix;
namespace State = domain::ManagedProcessStateCase;

namespace {

// How often an adopted process, which is no child of ours, is checked for its end.
constexpr auto adoptedPollInterval = std::chrono::milliseconds(250);

// Disposes of an ended child once its output has ended, and then stops `ended`.
Async<void> disposeOnceOutputEnds(std::shared_ptr<childprocess::SpawnedProcess> child,
                                  concurrency::CancelSource ended) {
  co_await child->wait();
  co_await child->dispose();
  ended.request_stop();
}

}  // namespace

ManagedProcessObservers::ManagedProcessObservers(
    std::vector<std::shared_ptr<ManagedProcessObserving>> observers)
    : observers_(std::move(observers)) {}

Async<void> ManagedProcessObservers::managedProcessDidChange(domain::ManagedProcess process) {
  for (const auto& observer : observers_) co_await observer->managedProcessDidChange(process);
}

std::shared_ptr<ManagedProcessRunner> ManagedProcessRunner::make(const concurrency::Executor& executor,
                                                                 Settings settings) {
  if (!settings.sleep)
    settings.sleep = [](qv::Duration span, CancelToken token) {
      return concurrency::sleepFor(span, std::move(token));
    };
  if (!settings.now) settings.now = childprocess::SpawnedProcess::systemClock();
  return concurrency::makeActor<ManagedProcessRunner>(executor, std::move(settings));
}

ManagedProcessRunner::ManagedProcessRunner(concurrency::Badge<ManagedProcessRunner>,
                                           const concurrency::Executor& executor, Settings settings)
    : Actor(executor), settings_(std::move(settings)) {}

ManagedProcessRunner::~ManagedProcessRunner() {
  cancelSupervisor();
}

Async<domain::ManagedProcess> ManagedProcessRunner::snapshot() {
  return onStrand(&ManagedProcessRunner::snapshotOnStrand);
}
Async<domain::ManagedProcessState> ManagedProcessRunner::state() {
  return onStrand(&ManagedProcessRunner::stateOnStrand);
}
Async<ManagedProcessRunner::Result> ManagedProcessRunner::start() {
  return onStrand(&ManagedProcessRunner::startOnStrand);
}
Async<ManagedProcessRunner::Result> ManagedProcessRunner::stop() {
  return onStrand(&ManagedProcessRunner::stopOnStrand);
}
Async<ManagedProcessRunner::Result> ManagedProcessRunner::restart() {
  return onStrand(&ManagedProcessRunner::restartOnStrand);
}
Async<void> ManagedProcessRunner::adopt(domain::ProcessID pid, qv::Timestamp startedAt) {
  return onStrand(&ManagedProcessRunner::adoptOnStrand, pid, startedAt);
}
Async<void> ManagedProcessRunner::update(std::string name, domain::RestartPolicy policy) {
  return onStrand(&ManagedProcessRunner::updateOnStrand, std::move(name), std::move(policy));
}
Async<void> ManagedProcessRunner::stopIfActive() {
  return onStrand(&ManagedProcessRunner::stopIfActiveOnStrand);
}

domain::ManagedProcess ManagedProcessRunner::snapshotOnStrand() const {
  return domain::ManagedProcess{settings_.identifier, settings_.name, settings_.definition, state_,
                                settings_.policy,     lastExit_};
}

Async<void> ManagedProcessRunner::transition(domain::ManagedProcessState state) {
  state_ = std::move(state);
  if (settings_.observer) co_await settings_.observer->managedProcessDidChange(snapshotOnStrand());
}

Async<ManagedProcessRunner::Result> ManagedProcessRunner::startOnStrand() {
  if (domain::isActive(state_))
    co_return std::unexpected(domain::ProcessErrorCase::alreadyRunning{settings_.identifier});
  isStopRequested_ = false;
  attempt_ = 0;
  co_return co_await launch();
}

// Every report is an await at which a stop (and a new start) may run to its end; a launch whose turn
// was taken meanwhile starts nothing, so no child is ever left that the runner does not hold.
Async<ManagedProcessRunner::Result> ManagedProcessRunner::launch() {
  ++turn_;
  co_await transition(State::starting{});
  if (isStopRequested_ || !std::holds_alternative<State::starting>(state_)) co_return Result{};
  const char* searchPath = std::getenv("PATH");
  auto plan = managedLaunchPlan({settings_.definition.command, settings_.definition.arguments,
                                 settings_.absoluteDirectory, settings_.definition.environment},
                                settings_.inTransientScope, searchPath ? searchPath : "/bin:/usr/bin");
  auto sink = std::make_shared<LogStoreSink>(settings_.logs, settings_.now);
  using Launched = std::expected<std::shared_ptr<childprocess::SpawnedProcess>, domain::LaunchFailureReason>;
  Launched child = plan ? childprocess::SpawnedProcess::launch(generalExecutor(), *plan, std::move(sink),
                                                               childprocess::ChildInput::none, settings_.now)
                        : Launched(std::unexpect, plan.error());
  if (!child) {
    lastExit_ = domain::ExitInfo{std::nullopt, std::nullopt, settings_.now()};
    co_await transition(State::crashed{*lastExit_});
    co_return std::unexpected(domain::ProcessErrorCase::launchFailed{child.error()});
  }
  auto since = settings_.now();
  running_ = *child;
  runningSince_ = since;
  auto body = [weak = weak_from_this(), child = *child](CancelToken token) {
    return supervise(weak, child, std::move(token));
  };
  supervisor_ = concurrency::spawn(strand(), std::move(body));
  co_await transition(State::running{domain::ProcessID((*child)->processID()), since});
  co_return Result{};
}

Async<void> ManagedProcessRunner::supervise(std::weak_ptr<ManagedProcessRunner> weak,
                                            std::shared_ptr<childprocess::SpawnedProcess> child,
                                            CancelToken token) {
  auto exit = co_await child->waitForExit();
  if (token.stop_requested()) co_return;
  auto self = weak.lock();
  if (!self) co_return;
  co_await self->onStrand(&ManagedProcessRunner::handleExit, child, exit, token);
}

Async<void> ManagedProcessRunner::handleExit(std::shared_ptr<childprocess::SpawnedProcess> child,
                                             domain::ExitInfo exit, CancelToken token) {
  // A stop records the exit itself; an exit of a child no longer held is old news.
  if (isStopRequested_ || running_ != child) co_return;
  lastExit_ = exit;
  running_.reset();
  if (runningSince_ && exit.at - *runningSince_ >= stableRun) attempt_ = 0;
  runningSince_.reset();
  // The state says the child ended before anything can suspend: a snapshot taken while its output is read
  // to the end must not show the ended child running beside its own exit. Observers hear of it, and a
  // restart comes, once its last output is in the log.
  state_ = exit.isFailure() ? domain::ManagedProcessState(State::crashed{exit}) : State::stopped{};
  const auto turn = turn_;
  co_await untilOutputEnds(std::move(child));
  // A start (and perhaps a stop) while the output was read has taken the runner over.
  if (turn != turn_) co_return;
  if (!exit.isFailure()) {
    co_await transition(State::stopped{});
    co_return;
  }
  co_await transition(State::crashed{exit});
  co_await scheduleRestart(std::move(token));
}

Async<void> ManagedProcessRunner::scheduleRestart(CancelToken token) {
  while (!isStopRequested_ && !token.stop_requested()) {
    auto next = attempt_ + 1;
    auto delay = domain::restartDelay(settings_.policy, next);
    if (!delay) {
      co_await transition(State::stopped{});
      co_return;
    }
    attempt_ = next;
    co_await transition(State::restarting{next});
    if (isStopRequested_ || token.stop_requested()) co_return;
    bool waited = co_await settings_.sleep(*delay, token);
    if (!waited || isStopRequested_ || token.stop_requested()) co_return;
    // A successful launch hands supervision to the new child's task, and this one ends.
    if (co_await launch()) co_return;
  }
}

Async<ManagedProcessRunner::Result> ManagedProcessRunner::stopOnStrand() {
  if (!domain::isActive(state_))
    co_return std::unexpected(domain::ProcessErrorCase::notRunning{settings_.identifier});
  isStopRequested_ = true;
  ++turn_;
  cancelSupervisor();
  co_await transition(State::stopping{});
  if (auto child = std::exchange(running_, nullptr)) {
    co_await child->terminate(settings_.grace);
    lastExit_ = co_await child->waitForExit();
    co_await untilOutputEnds(std::move(child));
  } else if (auto adopted = std::exchange(adopted_, std::nullopt)) {
    co_await endAdopted(*adopted);
    lastExit_ = domain::ExitInfo{std::nullopt, SIGTERM, settings_.now()};
  }
  co_await transition(State::stopped{});
  co_return Result{};
}

// What the child wrote just before it ended may still wait in the pipes, and its readers stop when it is
// disposed of: it is disposed of only once both pipes have ended. That is at once unless something it
// left behind holds them open; then the runner goes on after the drain span, and what that process
// writes is still logged until it lets go.
Async<void> ManagedProcessRunner::untilOutputEnds(std::shared_ptr<childprocess::SpawnedProcess> child) {
  concurrency::CancelSource ended;
  asio::co_spawn(generalExecutor(), disposeOnceOutputEnds(std::move(child), ended), asio::detached);
  (void)co_await concurrency::sleepFor(settings_.outputDrain, ended.get_token());
}

Async<void> ManagedProcessRunner::endAdopted(Adopted adopted) {
  co_await endPinnedGroup(adopted.pidfd, adopted.pid.rawValue, settings_.grace);
}

Async<ManagedProcessRunner::Result> ManagedProcessRunner::restartOnStrand() {
  if (domain::isActive(state_)) {
    auto stopped = co_await stopOnStrand();
    if (!stopped) co_return stopped;
  }
  co_return co_await startOnStrand();
}

Async<void> ManagedProcessRunner::adoptOnStrand(domain::ProcessID pid, qv::Timestamp startedAt) {
  if (domain::isActive(state_)) co_return;
  auto pidfd = posix::pidfdOpen(pid.rawValue);
  if (!pidfd) co_return;
  Adopted adopted{pid, std::make_shared<platform::posix::UniqueFd>(std::move(*pidfd))};
  adopted_ = adopted;
  ++turn_;
  runningSince_ = startedAt;
  isStopRequested_ = false;
  cancelSupervisor();
  auto body = [weak = weak_from_this(), adopted](CancelToken token) {
    return watchAdopted(weak, adopted, std::move(token));
  };
  supervisor_ = concurrency::spawn(strand(), std::move(body));
  co_await transition(State::running{pid, startedAt});
}

Async<void> ManagedProcessRunner::watchAdopted(std::weak_ptr<ManagedProcessRunner> weak, Adopted adopted,
                                               CancelToken token) {
  while (!hasEnded(*adopted.pidfd))
    if (!co_await concurrency::sleepFor(adoptedPollInterval, token)) co_return;
  auto self = weak.lock();
  if (!self || token.stop_requested()) co_return;
  co_await self->onStrand(&ManagedProcessRunner::handleAdoptedExit, adopted.pid.rawValue);
}

Async<void> ManagedProcessRunner::handleAdoptedExit(std::int32_t pid) {
  if (isStopRequested_ || !adopted_ || adopted_->pid.rawValue != pid) co_return;
  adopted_.reset();
  runningSince_.reset();
  lastExit_ = domain::ExitInfo{std::nullopt, std::nullopt, settings_.now()};
  co_await transition(State::stopped{});
}

Async<void> ManagedProcessRunner::updateOnStrand(std::string name, domain::RestartPolicy policy) {
  settings_.name = std::move(name);
  settings_.policy = std::move(policy);
  if (settings_.observer) co_await settings_.observer->managedProcessDidChange(snapshotOnStrand());
}

Async<void> ManagedProcessRunner::stopIfActiveOnStrand() {
  if (domain::isActive(state_)) (void)co_await stopOnStrand();
}

void ManagedProcessRunner::cancelSupervisor() {
  if (supervisor_) supervisor_->cancel();
  supervisor_.reset();
}

}  // namespace qv::processes
