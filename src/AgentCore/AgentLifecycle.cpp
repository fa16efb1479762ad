// The wakefulness rule, the two followers and the login-item rule.
#include "AgentCore/AgentLifecycle.h"
#include "core/Error.h"

namespace qv::agent {

using concurrency::Async;

std::string summary(const AutostartState& state) {
  if (std::holds_alternative<AutostartStateCase::enabled>(state)) return "on";
  if (std::holds_alternative<AutostartStateCase::disabled>(state)) return "off";
  if (std::holds_alternative<AutostartStateCase::requiresApproval>(state)) return "needs permission";
  return "unavailable \u2014 " + std::get<AutostartStateCase::unavailable>(state).reason;
}

ErrorInfo errorInfo(const AutostartFailure& failure) {
  return {"AutostartFailure", failure.operation, failure.code, std::nullopt};
}

std::shared_ptr<AgentLifecycle> AgentLifecycle::make(const concurrency::Executor& executor,
                                                     std::shared_ptr<SleepPreventing> sleep,
                                                     std::shared_ptr<AutostartControlling> autostart,
                                                     std::shared_ptr<WakeNotifying> wake,
                                                     std::shared_ptr<ScreenSleepNotifying> screens,
                                                     bool keepsScreenUnlocked) {
  return concurrency::makeActor<AgentLifecycle>(executor, std::move(sleep), std::move(autostart), std::move(wake),
                                                std::move(screens), keepsScreenUnlocked);
}

AgentLifecycle::AgentLifecycle(concurrency::Badge<AgentLifecycle>, const concurrency::Executor& executor,
                               std::shared_ptr<SleepPreventing> sleep, std::shared_ptr<AutostartControlling> autostart,
                               std::shared_ptr<WakeNotifying> wake, std::shared_ptr<ScreenSleepNotifying> screens,
                               bool keepsScreenUnlocked)
    : Actor(executor),
      sleep_(std::move(sleep)),
      autostart_(std::move(autostart)),
      wake_(std::move(wake)),
      screens_(std::move(screens)),
      keepsScreenUnlocked_(keepsScreenUnlocked) {}

AgentLifecycle::~AgentLifecycle() {
  if (wakeTask_) wakeTask_->cancel();
  if (screensTask_) screensTask_->cancel();
}

Async<void> AgentLifecycle::start() { return onStrand(&AgentLifecycle::startOnStrand); }
Async<void> AgentLifecycle::setSessionCount(std::int64_t count) {
  return onStrand(&AgentLifecycle::setSessionCountOnStrand, count);
}
Async<void> AgentLifecycle::setKeepsScreenUnlocked(bool keeps) {
  return onStrand(&AgentLifecycle::setKeepsScreenUnlockedOnStrand, keeps);
}
Async<void> AgentLifecycle::setScreensAsleep(bool asleep) {
  return onStrand(&AgentLifecycle::setScreensAsleepOnStrand, asleep);
}
Async<bool> AgentLifecycle::isPreventingSleep() { return onStrand(&AgentLifecycle::isPreventingSleepOnStrand); }
Async<bool> AgentLifecycle::isKeepingDisplayAwake() { return onStrand(&AgentLifecycle::isKeepingDisplayAwakeOnStrand); }
Async<void> AgentLifecycle::followWake(WakeHandler handler) {
  return onStrand(&AgentLifecycle::followWakeOnStrand, std::move(handler));
}
Async<void> AgentLifecycle::stop() { return onStrand(&AgentLifecycle::stopOnStrand); }

Async<void> AgentLifecycle::startOnStrand() {
  followScreens();
  co_await applyWakefulness();
}

Async<void> AgentLifecycle::setSessionCountOnStrand(std::int64_t count) {
  sessionCount_ = count;
  co_await applyWakefulness();
}

Async<void> AgentLifecycle::setKeepsScreenUnlockedOnStrand(bool keeps) {
  if (keeps == keepsScreenUnlocked_) co_return;
  keepsScreenUnlocked_ = keeps;
  co_await applyWakefulness();
}

Async<void> AgentLifecycle::setScreensAsleepOnStrand(bool asleep) {
  if (asleep == screensAsleep_) co_return;
  screensAsleep_ = asleep;
  co_await applyWakefulness();
}

Async<void> AgentLifecycle::applyWakefulness() {
  std::optional<WakefulnessScope> desired;
  if (keepsScreenUnlocked_)
    desired = screensAsleep_ ? WakefulnessScope::system : WakefulnessScope::systemAndDisplay;
  else if (sessionCount_ >= 1)
    desired = WakefulnessScope::system;
  if (desired == heldScope_) co_return;
  // Recorded before the platform call, so an evaluation that runs while this one waits compares
  // against the new value and does not repeat the request.
  heldScope_ = desired;
  if (!desired) {
    co_await sleep_->allow();
    co_return;
  }
  std::string reason(*desired == WakefulnessScope::systemAndDisplay ? acceptingReason : sessionsReason);
  co_await sleep_->prevent(std::move(reason), *desired);
}

void AgentLifecycle::followWakeOnStrand(WakeHandler handler) {
  if (wakeTask_) wakeTask_->cancel();
  auto follow = [wakes = wake_->wakes(), handler = std::move(handler)](
                    concurrency::CancelToken token) mutable -> Async<void> {
    while (!token.stop_requested()) {
      auto next = co_await wakes.next(token);
      if (!next || token.stop_requested()) co_return;
      co_await handler();
    }
  };
  wakeTask_ = concurrency::spawn(generalExecutor(), std::move(follow));
}

void AgentLifecycle::followScreens() {
  if (screensTask_) return;
  auto follow = [changes = screens_->screenSleepChanges(), weak = weak_from_this()](
                    concurrency::CancelToken token) mutable -> Async<void> {
    while (!token.stop_requested()) {
      auto next = co_await changes.next(token);
      if (!next || token.stop_requested()) co_return;
      // A lifecycle that is gone skips the value; the follower goes on until it is cancelled.
      if (auto self = weak.lock()) co_await self->setScreensAsleep(*next);
    }
  };
  screensTask_ = concurrency::spawn(generalExecutor(), std::move(follow));
}

Async<AutostartState> AgentLifecycle::autostartState() {
  auto autostart = autostart_;
  co_return co_await autostart->currentState();
}

Async<std::expected<AutostartState, AutostartFailure>> AgentLifecycle::setAutostart(bool enabled) {
  auto autostart = autostart_;
  AutostartState state = co_await autostart->currentState();
  const bool switches = (enabled && std::holds_alternative<AutostartStateCase::disabled>(state)) ||
                        (!enabled && std::holds_alternative<AutostartStateCase::enabled>(state));
  // A login item waiting for approval, or one that cannot be used, is left alone from here.
  if (!switches) co_return state;
  QV_CO_TRY_VOID(co_await autostart->setEnabled(enabled));
  AutostartState after = co_await autostart->currentState();
  co_return after;
}

Async<void> AgentLifecycle::stopOnStrand() {
  if (wakeTask_) wakeTask_->cancel();
  wakeTask_.reset();
  if (screensTask_) screensTask_->cancel();
  screensTask_.reset();
  if (!heldScope_) co_return;
  heldScope_.reset();
  co_await sleep_->allow();
}

}  // namespace qv::agent
