// Whether this computer is held awake and its display kept on while the agent runs, following system
// wakes and screen sleep, and the agent's start at login.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"
#include "core/Enum.h"
#include "core/Error.h"

namespace qv::agent {

// What must not idle-sleep: the system alone, or the system and the display.
QV_ENUM(WakefulnessScope, system, systemAndDisplay)

namespace AutostartStateCase {
// The login item cannot be used; `reason` is a short text for the owner.
struct unavailable {
  std::string reason;
  friend bool operator==(const unavailable&, const unavailable&) = default;
};
struct enabled {
  friend bool operator==(const enabled&, const enabled&) = default;
};
struct disabled {
  friend bool operator==(const disabled&, const disabled&) = default;
};
// Registered, but the owner must still allow it.
struct requiresApproval {
  friend bool operator==(const requiresApproval&, const requiresApproval&) = default;
};
}  // namespace AutostartStateCase

using AutostartState = std::variant<AutostartStateCase::unavailable, AutostartStateCase::enabled,
                                    AutostartStateCase::disabled, AutostartStateCase::requiresApproval>;

// The log summary of a login-item state: "on", "off", "needs permission", "unavailable — <reason>".
std::string summary(const AutostartState& state);

// Why the login item could not be switched: the failing step and its system error number.
struct AutostartFailure {
  std::string operation;
  int code = 0;
  friend bool operator==(const AutostartFailure&, const AutostartFailure&) = default;
};
ErrorInfo errorInfo(const AutostartFailure& failure);

class SleepPreventing {
 public:
  virtual ~SleepPreventing() = default;
  // Holds the scope with a reason text; replaces what was held before.
  virtual concurrency::Async<void> prevent(std::string reason, WakefulnessScope scope) = 0;
  // Drops whatever is held.
  virtual concurrency::Async<void> allow() = 0;
};

class AutostartControlling {
 public:
  virtual ~AutostartControlling() = default;
  virtual concurrency::Async<AutostartState> currentState() = 0;
  virtual concurrency::Async<std::expected<void, AutostartFailure>> setEnabled(bool enabled) = 0;
};

// One element per system wake.
struct SystemWake {
  friend bool operator==(const SystemWake&, const SystemWake&) = default;
};

class WakeNotifying {
 public:
  virtual ~WakeNotifying() = default;
  virtual concurrency::AsyncStream<SystemWake> wakes() = 0;
};

class ScreenSleepNotifying {
 public:
  virtual ~ScreenSleepNotifying() = default;
  // True when the screens went to sleep, false when they woke.
  virtual concurrency::AsyncStream<bool> screenSleepChanges() = 0;
};

class AgentLifecycle final : public concurrency::Actor, public std::enable_shared_from_this<AgentLifecycle> {
 public:
  using WakeHandler = std::function<concurrency::Async<void>()>;

  static constexpr std::string_view acceptingReason = "The remote development agent is accepting connections";
  static constexpr std::string_view sessionsReason = "Remote development sessions are open";

  static std::shared_ptr<AgentLifecycle> make(const concurrency::Executor& executor,
                                              std::shared_ptr<SleepPreventing> sleep,
                                              std::shared_ptr<AutostartControlling> autostart,
                                              std::shared_ptr<WakeNotifying> wake,
                                              std::shared_ptr<ScreenSleepNotifying> screens, bool keepsScreenUnlocked);
  AgentLifecycle(concurrency::Badge<AgentLifecycle>, const concurrency::Executor& executor,
                 std::shared_ptr<SleepPreventing> sleep, std::shared_ptr<AutostartControlling> autostart,
                 std::shared_ptr<WakeNotifying> wake, std::shared_ptr<ScreenSleepNotifying> screens,
                 bool keepsScreenUnlocked);
  ~AgentLifecycle();

  // Follows screen sleep, then applies the wakefulness rule.
  concurrency::Async<void> start();
  concurrency::Async<void> setSessionCount(std::int64_t count);
  concurrency::Async<void> setKeepsScreenUnlocked(bool keeps);
  concurrency::Async<void> setScreensAsleep(bool asleep);
  concurrency::Async<bool> isPreventingSleep();
  concurrency::Async<bool> isKeepingDisplayAwake();
  // Runs `handler` for each system wake, one at a time in arrival order; replaces an earlier follower.
  concurrency::Async<void> followWake(WakeHandler handler);
  concurrency::Async<AutostartState> autostartState();
  // Registers or unregisters the login item only from the opposite settled state.
  concurrency::Async<std::expected<AutostartState, AutostartFailure>> setAutostart(bool enabled);
  // Ends both followers and releases what is held.
  concurrency::Async<void> stop();

 private:
  concurrency::Async<void> startOnStrand();
  concurrency::Async<void> setSessionCountOnStrand(std::int64_t count);
  concurrency::Async<void> setKeepsScreenUnlockedOnStrand(bool keeps);
  concurrency::Async<void> setScreensAsleepOnStrand(bool asleep);
  bool isPreventingSleepOnStrand() const { return heldScope_.has_value(); }
  bool isKeepingDisplayAwakeOnStrand() const { return heldScope_ == WakefulnessScope::systemAndDisplay; }
  void followWakeOnStrand(WakeHandler handler);
  void followScreens();
  concurrency::Async<void> stopOnStrand();
  concurrency::Async<void> applyWakefulness();

  const std::shared_ptr<SleepPreventing> sleep_;
  const std::shared_ptr<AutostartControlling> autostart_;
  const std::shared_ptr<WakeNotifying> wake_;
  const std::shared_ptr<ScreenSleepNotifying> screens_;
  std::optional<WakefulnessScope> heldScope_;
  std::int64_t sessionCount_ = 0;
  bool keepsScreenUnlocked_;
  bool screensAsleep_ = false;
  std::optional<concurrency::TaskHandle> wakeTask_;
  std::optional<concurrency::TaskHandle> screensTask_;
};

}  // namespace qv::agent
