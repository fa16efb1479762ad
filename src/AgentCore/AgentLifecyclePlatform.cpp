// The logind and autostart adapters.
#include "AgentCore/AgentLifecyclePlatform.h"

#include <atomic>

#include "Diagnostics/LogSubsystem.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;

namespace {

const platform::Logger& lifecycleLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::lifecycle));
  return logger;
}

// Says once per adapter kind that there is no logind to talk to.
void noteMissingLogind(std::atomic<bool>& said, std::string_view what) {
  if (said.exchange(true)) return;
  lifecycleLog().notice("no systemd-logind on the system bus: %{public}s is not available",
                        {platform::publicValue(std::string(what))});
}

constexpr const char* who = "Quorvantel Agent";

}  // namespace

std::shared_ptr<LogindSleepPrevention> LogindSleepPrevention::make(const concurrency::Executor& executor,
                                                                   std::shared_ptr<platform::LogindClient> logind) {
  return concurrency::makeActor<LogindSleepPrevention>(executor, std::move(logind));
}

LogindSleepPrevention::LogindSleepPrevention(concurrency::Badge<LogindSleepPrevention>,
                                             const concurrency::Executor& executor,
                                             std::shared_ptr<platform::LogindClient> logind)
    : Actor(executor), logind_(std::move(logind)) {}

Async<void> LogindSleepPrevention::prevent(std::string reason, WakefulnessScope scope) {
  return onStrand(&LogindSleepPrevention::preventOnStrand, std::move(reason), scope);
}
Async<void> LogindSleepPrevention::allow() { return onStrand(&LogindSleepPrevention::allowOnStrand); }
Async<std::optional<WakefulnessScope>> LogindSleepPrevention::heldScope() {
  return onStrand(&LogindSleepPrevention::heldScopeOnStrand);
}

Async<void> LogindSleepPrevention::preventOnStrand(std::string reason, WakefulnessScope scope) {
  // The same scope keeps its lock and its first reason.
  if (heldScope_ == scope) co_return;
  allowOnStrand();
  heldScope_ = scope;
  if (!logind_) {
    static std::atomic<bool> said{false};
    noteMissingLogind(said, "keeping the computer awake");
    co_return;
  }
  auto executor = co_await asio::this_coro::executor;
  auto ask = [logind = logind_, reason = std::move(reason)](
                 concurrency::Waiter<std::optional<platform::InhibitorLock>> waiter) mutable {
    auto shared = std::make_shared<decltype(waiter)>(std::move(waiter));
    logind->inhibit("idle", who, std::move(reason), "block",
                    [shared](std::expected<platform::InhibitorLock, platform::LogindFailure> lock) {
                      if (lock) {
                        shared->resume(std::optional<platform::InhibitorLock>(std::move(*lock)));
                      } else {
                        lifecycleLog().error("logind refused the idle lock: %{public}s",
                                             {platform::publicValue(std::to_string(lock.error().code))});
                        shared->resume(std::optional<platform::InhibitorLock>());
                      }
                    });
  };
  auto lock = co_await concurrency::suspend<std::optional<platform::InhibitorLock>>(executor, std::move(ask));
  // Another call may have changed what is wanted while the lock was on its way.
  if (lock && heldScope_ == scope && !lock_.isHeld()) lock_ = std::move(*lock);
}

void LogindSleepPrevention::allowOnStrand() {
  heldScope_.reset();
  lock_.release();
}

Async<AutostartState> LoginItemAutostart::currentState() {
  if (!autostart_ || !autostart_->executable())
    co_return AutostartStateCase::unavailable{"the agent's executable cannot be found"};
  auto read = [autostart = *autostart_] { return autostart.isEnabled(); };
  auto enabled = co_await blocking_->run(std::move(read));
  if (enabled.value_or(false)) co_return AutostartStateCase::enabled{};
  co_return AutostartStateCase::disabled{};
}

Async<std::expected<void, AutostartFailure>> LoginItemAutostart::setEnabled(bool enabled) {
  if (!autostart_) co_return std::unexpected(AutostartFailure{"locate", ENOENT});
  auto write = [autostart = *autostart_, enabled] { return autostart.setEnabled(enabled); };
  auto written = co_await blocking_->run(std::move(write));
  if (!written) co_return std::unexpected(AutostartFailure{"cancelled", ECANCELED});
  if (*written) co_return std::unexpected(AutostartFailure{enabled ? "write" : "remove", written->value()});
  co_return std::expected<void, AutostartFailure>();
}

LogindWakeMonitor::LogindWakeMonitor(std::shared_ptr<platform::LogindClient> logind) : logind_(std::move(logind)) {
  if (!logind_) return;
  subscription_ = logind_->subscribePrepareForSleep([asleep = asleep_](bool goingToSleep) { asleep->store(goingToSleep); });
}

LogindWakeMonitor::~LogindWakeMonitor() {
  if (subscription_ && logind_) logind_->unsubscribe(*subscription_);
}

concurrency::AsyncStream<SystemWake> LogindWakeMonitor::wakes() {
  auto [stream, input] = concurrency::AsyncStream<SystemWake>::makeStream();
  if (!logind_) {
    static std::atomic<bool> said{false};
    noteMissingLogind(said, "following system wakes");
    // The input is kept so the stream stays open and simply never yields.
    input.onTermination([input](concurrency::StreamTermination) {});
    return std::move(stream);
  }
  // Both subscriptions hear the signal on the bus thread in an order of the bus's own; the wake is
  // counted here as well, so that it is counted before the follower hears of it.
  const auto subscription = logind_->subscribePrepareForSleep([input, asleep = asleep_](bool goingToSleep) {
    if (goingToSleep) return;
    asleep->store(false);
    input.yield(SystemWake{});
  });
  input.onTermination([weak = std::weak_ptr(logind_), subscription](concurrency::StreamTermination) {
    if (auto logind = weak.lock()) logind->unsubscribe(subscription);
  });
  return std::move(stream);
}

concurrency::AsyncStream<bool> LogindScreenMonitor::screenSleepChanges() {
  auto [stream, input] = concurrency::AsyncStream<bool>::makeStream();
  input.finish();
  return std::move(stream);
}

std::shared_ptr<LogindSleepMonitor> LogindSleepMonitor::make(std::shared_ptr<platform::LogindClient> logind) {
  return std::make_shared<LogindSleepMonitor>(Passkey{}, std::move(logind));
}

LogindSleepMonitor::~LogindSleepMonitor() { end(); }

bool LogindSleepMonitor::isHoldingSleep() const {
  std::lock_guard lock(mutex_);
  return lock_ && lock_->isHeld();
}

concurrency::AsyncStream<SleepPermit> LogindSleepMonitor::sleepPermits() {
  auto [stream, input] = concurrency::AsyncStream<SleepPermit>::makeStream();
  end();
  if (!logind_) {
    static std::atomic<bool> said{false};
    noteMissingLogind(said, "delaying sleep for the rendezvous nodes");
    input.onTermination([input](concurrency::StreamTermination) {});
    return std::move(stream);
  }
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = ++generation_;
    continuation_ = input;
  }
  auto weak = weak_from_this();
  const auto subscription = logind_->subscribePrepareForSleep([weak, generation](bool goingToSleep) {
    auto self = weak.lock();
    if (!self) return;
    if (!goingToSleep) {
      // Awake again: hold off the next sleep the same way.
      self->takeLock(generation);
      return;
    }
    std::unique_lock lock(self->mutex_);
    if (self->generation_ != generation || !self->continuation_) return;
    auto held = self->lock_;
    auto input = *self->continuation_;
    lock.unlock();
    // Without a lock there is nothing to delay: the sleep is already going ahead.
    if (!held || !held->isHeld()) return;
    input.yield(SleepPermit{[held] { held->release(); }});
  });
  {
    std::lock_guard lock(mutex_);
    subscription_ = subscription;
  }
  input.onTermination([weak, generation](concurrency::StreamTermination) {
    auto self = weak.lock();
    if (!self) return;
    std::unique_lock lock(self->mutex_);
    if (self->generation_ != generation) return;
    lock.unlock();
    self->end();
  });
  takeLock(generation);
  return std::move(stream);
}

void LogindSleepMonitor::takeLock(std::uint64_t generation) {
  logind_->inhibit("sleep", who, "Telling the rendezvous nodes that this computer goes to sleep", "delay",
                   [weak = weak_from_this(), generation](std::expected<platform::InhibitorLock, platform::LogindFailure> lock) {
                     auto self = weak.lock();
                     if (!self || !lock) return;
                     std::lock_guard guard(self->mutex_);
                     if (self->generation_ != generation) return;
                     // The permit of an earlier sleep may still hold the old lock; it releases its own.
                     self->lock_ = std::make_shared<platform::InhibitorLock>(std::move(*lock));
                   });
}

void LogindSleepMonitor::end() {
  std::optional<std::uint64_t> subscription;
  std::optional<concurrency::AsyncStream<SleepPermit>::Continuation> continuation;
  std::shared_ptr<platform::InhibitorLock> held;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    subscription = std::exchange(subscription_, std::nullopt);
    continuation = std::exchange(continuation_, std::nullopt);
    held = std::exchange(lock_, nullptr);
  }
  if (subscription && logind_) logind_->unsubscribe(*subscription);
  if (held) held->release();
  continuation.reset();
}

}  // namespace qv::agent
