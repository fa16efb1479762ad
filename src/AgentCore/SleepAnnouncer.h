// Tells the rendezvous nodes that this computer goes to sleep, holding the sleep a bounded time for it,
// and that it is back once it is fully awake (display on), then lets the agent republish itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AgentCore/SystemSleepNotifying.h"
#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"

namespace qv::agent {

class SleepAnnouncer final : public concurrency::Actor, public std::enable_shared_from_this<SleepAnnouncer> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // true: going to sleep; false: fully awake again.
  using Announce = std::function<concurrency::Async<void>(bool asleep)>;
  using OnFullWake = std::function<concurrency::Async<void>()>;
  // Waits the span; false when the token stopped the wait early.
  using Sleeping = std::function<concurrency::Async<bool>(Duration, concurrency::CancelToken)>;
  using Log = std::function<void(std::string)>;

  static constexpr std::chrono::seconds agentAnnounceLimit{2};
  static constexpr std::chrono::seconds agentPollInterval{5};

  static std::shared_ptr<SleepAnnouncer> make(const concurrency::Executor& executor,
                                              std::shared_ptr<SystemSleepNotifying> system,
                                              std::shared_ptr<FullWakeProbing> wake, Announce announce,
                                              OnFullWake onFullWake, Duration announceLimit, Duration pollInterval,
                                              Sleeping sleep, Log log);
  SleepAnnouncer(concurrency::Badge<SleepAnnouncer>, const concurrency::Executor& executor,
                 std::shared_ptr<SystemSleepNotifying> system, std::shared_ptr<FullWakeProbing> wake, Announce announce,
                 OnFullWake onFullWake, Duration announceLimit, Duration pollInterval, Sleeping sleep, Log log);
  ~SleepAnnouncer();

  // Starts consuming sleep permits; once.
  concurrency::Async<void> start();
  concurrency::Async<void> stop();
  // One full-wake check now, for a system wake reported while asleep.
  concurrency::Async<void> checkFullWake();
  concurrency::Async<bool> isAsleep();

 private:
  void startOnStrand();
  void stopOnStrand();
  bool isAsleepOnStrand() const { return isAsleep_; }
  concurrency::Async<void> checkFullWakeOnStrand();
  concurrency::Async<void> systemWillSleep(SleepPermit permit);
  // One poll round; false when polling should end.
  concurrency::Async<bool> pollRound();
  concurrency::Async<void> wakeSteps();

  const std::shared_ptr<SystemSleepNotifying> system_;
  const std::shared_ptr<FullWakeProbing> wake_;
  const Announce announce_;
  const OnFullWake onFullWake_;
  const Duration announceLimit_;
  const Duration pollInterval_;
  const Sleeping sleep_;
  const Log log_;
  bool isAsleep_ = false;
  std::optional<concurrency::TaskHandle> sleepTask_;
  std::optional<concurrency::TaskHandle> pollTask_;
};

}  // namespace qv::agent
