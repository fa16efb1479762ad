// Decides whether the peer of a link is still there: probes at an interval that depends on recent traffic,
// keeps a latency from recent round trips, counts missed probes, and pauses across system sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "WireProtocol/LivenessProbing.h"

namespace qv::transport {

using concurrency::Async;

// Where the keep-alive's time comes from, so it can run on a controlled clock.
class ProbeClock {
 public:
  virtual ~ProbeClock() = default;
  // True when the whole span passed; false when `token` stopped the wait.
  virtual Async<bool> sleep(std::chrono::nanoseconds duration, concurrency::CancelToken token) = 0;
  // Time since the clock's origin; monotonic.
  virtual std::chrono::nanoseconds reading() const = 0;
};

// The real clock: the boot clock, counting through system sleep.
class ContinuousProbeClock final : public ProbeClock {
 public:
  ContinuousProbeClock();
  Async<bool> sleep(std::chrono::nanoseconds duration, concurrency::CancelToken token) override;
  std::chrono::nanoseconds reading() const override;

 private:
  std::chrono::nanoseconds origin_;
};

struct LivenessState {
  std::optional<std::chrono::nanoseconds> latency;
  std::optional<std::chrono::nanoseconds> roundTrip;
  std::int64_t missedProbes = 0;
  bool isAlive = true;

  static LivenessState unknown() { return LivenessState{}; }
  friend bool operator==(const LivenessState&, const LivenessState&) = default;
};

class KeepAlive final : public concurrency::Actor, public std::enable_shared_from_this<KeepAlive> {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  struct Configuration {
    Configuration(std::chrono::nanoseconds idleInterval, std::chrono::nanoseconds activeInterval,
                  std::chrono::nanoseconds activityWindow, std::chrono::nanoseconds probeTimeout,
                  std::int64_t missedLimit, std::int64_t latencyWindow)
        : idleInterval(idleInterval), activeInterval(activeInterval), activityWindow(activityWindow),
          probeTimeout(probeTimeout), missedLimit(missedLimit), latencyWindow(latencyWindow < 1 ? 1 : latencyWindow) {}

    std::chrono::nanoseconds idleInterval;
    std::chrono::nanoseconds activeInterval;
    std::chrono::nanoseconds activityWindow;
    std::chrono::nanoseconds probeTimeout;
    std::int64_t missedLimit;
    std::int64_t latencyWindow;
  };

  static std::shared_ptr<KeepAlive> make(const concurrency::Executor& executor, std::shared_ptr<wire::LivenessProbing> probe,
                                         Configuration configuration, std::shared_ptr<ProbeClock> clock, WallClock now);
  KeepAlive(concurrency::Badge<KeepAlive>, const concurrency::Executor& executor, std::shared_ptr<wire::LivenessProbing> probe,
            Configuration configuration, std::shared_ptr<ProbeClock> clock, WallClock now);

  Async<LivenessState> currentState();
  // A new stream that gets the current state at once and every change after it.
  Async<concurrency::AsyncStream<LivenessState>> states();
  Async<void> start();
  Async<void> stop();
  // Traffic arrived from the peer.
  Async<void> noteActivity();
  // One probe now, with the configured time-out; its round trip counts toward the latency.
  Async<void> probeNow();
  Async<void> willSleep();
  // Resumes after sleep with one probe; a failed wake probe declares the peer gone at once.
  Async<bool> didWake(std::optional<std::chrono::nanoseconds> probeTimeout = std::nullopt);
  Async<bool> isAsleep();
  Async<bool> isRunning();

 private:
  static Async<concurrency::AsyncStream<LivenessState>> statesOf(std::shared_ptr<KeepAlive> self);
  static Async<bool> wake(std::shared_ptr<KeepAlive> self, std::optional<std::chrono::nanoseconds> probeTimeout);
  static Async<void> probe(std::shared_ptr<KeepAlive> self, std::optional<std::chrono::nanoseconds> timeout,
                           bool countsTowardLatency);
  void startLoop();
  void recordSuccess(std::chrono::nanoseconds roundTrip, bool countsTowardLatency);
  void publish(LivenessState state);

  std::shared_ptr<wire::LivenessProbing> probe_;
  const Configuration configuration_;
  std::shared_ptr<ProbeClock> clock_;
  LivenessState state_;
  std::optional<std::chrono::system_clock::time_point> lastActivity_;
  WallClock now_;
  std::optional<concurrency::TaskHandle> loop_;
  bool isSleeping_ = false;
  bool wasRunningBeforeSleep_ = false;
  std::uint64_t nextObserver_ = 0;
  std::map<std::uint64_t, concurrency::AsyncStream<LivenessState>::Continuation> observers_;
  std::vector<std::chrono::nanoseconds> recentRoundTrips_;
};

}  // namespace qv::transport
