// This system's side of the lifecycle and the sleep announcer: logind inhibitor locks for wakefulness
// and sleep permits, logind's sleep signal for wakes, and an XDG autostart entry as the login item.
// Where no logind runs, each adapter says so in the log once and does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "AgentCore/AgentLifecycle.h"
#include "AgentCore/SystemSleepNotifying.h"
#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "platform/power/LogindClient.h"
#include "platform/power/XdgAutostart.h"

namespace qv::agent {

// An "idle" block lock while a scope is held. logind knows no separate display lock, so both scopes
// hold the same kind of lock; the reason text tells them apart.
class LogindSleepPrevention final : public SleepPreventing,
                                    public concurrency::Actor,
                                    public std::enable_shared_from_this<LogindSleepPrevention> {
 public:
  static std::shared_ptr<LogindSleepPrevention> make(const concurrency::Executor& executor,
                                                     std::shared_ptr<platform::LogindClient> logind);
  LogindSleepPrevention(concurrency::Badge<LogindSleepPrevention>, const concurrency::Executor& executor,
                        std::shared_ptr<platform::LogindClient> logind);

  concurrency::Async<void> prevent(std::string reason, WakefulnessScope scope) override;
  concurrency::Async<void> allow() override;
  concurrency::Async<std::optional<WakefulnessScope>> heldScope();

 private:
  concurrency::Async<void> preventOnStrand(std::string reason, WakefulnessScope scope);
  void allowOnStrand();
  std::optional<WakefulnessScope> heldScopeOnStrand() const { return heldScope_; }

  std::shared_ptr<platform::LogindClient> logind_;
  platform::InhibitorLock lock_;
  std::optional<WakefulnessScope> heldScope_;
};

// The login item as an autostart entry; unavailable when the agent's executable cannot be found.
class LoginItemAutostart final : public AutostartControlling {
 public:
  LoginItemAutostart(std::optional<platform::XdgAutostart> autostart,
                     std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
      : autostart_(std::move(autostart)), blocking_(std::move(blocking)) {}

  concurrency::Async<AutostartState> currentState() override;
  concurrency::Async<std::expected<void, AutostartFailure>> setEnabled(bool enabled) override;

 private:
  std::optional<platform::XdgAutostart> autostart_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

// A wake is logind's PrepareForSleep(false). logind reports no display sleep, so the computer counts as
// fully awake except between logind's announcement of a sleep and its report of the wake; a wake is
// counted before it is handed to a follower, so the follower finds the computer awake.
class LogindWakeMonitor final : public WakeNotifying, public FullWakeProbing {
 public:
  explicit LogindWakeMonitor(std::shared_ptr<platform::LogindClient> logind);
  ~LogindWakeMonitor() override;
  LogindWakeMonitor(const LogindWakeMonitor&) = delete;
  LogindWakeMonitor& operator=(const LogindWakeMonitor&) = delete;

  concurrency::AsyncStream<SystemWake> wakes() override;
  bool isFullyAwake() override { return !asleep_->load(); }

 private:
  std::shared_ptr<platform::LogindClient> logind_;
  // Written on the bus thread, read anywhere.
  std::shared_ptr<std::atomic<bool>> asleep_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::uint64_t> subscription_;
};

// logind does not report screen sleep: the stream ends at once and the screens count as awake.
class LogindScreenMonitor final : public ScreenSleepNotifying {
 public:
  concurrency::AsyncStream<bool> screenSleepChanges() override;
};

// A "delay" sleep lock is held while the agent runs; when logind announces a sleep, the permit's grant
// closes it, letting the sleep go ahead, and the lock is taken again after the wake.
class LogindSleepMonitor final : public SystemSleepNotifying, public std::enable_shared_from_this<LogindSleepMonitor> {
  struct Passkey {};

 public:
  static std::shared_ptr<LogindSleepMonitor> make(std::shared_ptr<platform::LogindClient> logind);
  LogindSleepMonitor(Passkey, std::shared_ptr<platform::LogindClient> logind) : logind_(std::move(logind)) {}
  ~LogindSleepMonitor();

  concurrency::AsyncStream<SleepPermit> sleepPermits() override;
  // Whether the delay lock is held now.
  bool isHoldingSleep() const;

 private:
  void takeLock(std::uint64_t generation);
  void end();

  std::shared_ptr<platform::LogindClient> logind_;
  mutable std::mutex mutex_;
  // Everything below is under mutex_.
  std::optional<concurrency::AsyncStream<SleepPermit>::Continuation> continuation_;
  std::optional<std::uint64_t> subscription_;
  std::shared_ptr<platform::InhibitorLock> lock_;
  std::uint64_t generation_ = 0;
};

}  // namespace qv::agent
