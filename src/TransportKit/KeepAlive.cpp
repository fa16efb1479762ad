// The probing loop, one probe raced against its time-out, and the liveness arithmetic.
#include "TransportKit/KeepAlive.h"

#include <asio/co_spawn.hpp>

#include <algorithm>
#include <mutex>

#include "TransportKit/SuspendClock.h"

namespace qv::transport {

ContinuousProbeClock::ContinuousProbeClock() : origin_(bootClockNow()) {}

Async<bool> ContinuousProbeClock::sleep(std::chrono::nanoseconds duration, concurrency::CancelToken token) {
  return sleepCountingSuspend(duration, std::move(token));
}

std::chrono::nanoseconds ContinuousProbeClock::reading() const { return bootClockNow() - origin_; }

std::shared_ptr<KeepAlive> KeepAlive::make(const concurrency::Executor& executor,
                                           std::shared_ptr<wire::LivenessProbing> probe, Configuration configuration,
                                           std::shared_ptr<ProbeClock> clock, WallClock now) {
  return concurrency::makeActor<KeepAlive>(executor, std::move(probe), configuration, std::move(clock), std::move(now));
}

KeepAlive::KeepAlive(concurrency::Badge<KeepAlive>, const concurrency::Executor& executor, std::shared_ptr<wire::LivenessProbing> probe,
                     Configuration configuration, std::shared_ptr<ProbeClock> clock, WallClock now)
    : Actor(executor), probe_(std::move(probe)), configuration_(configuration), clock_(std::move(clock)), now_(std::move(now)) {}

Async<LivenessState> KeepAlive::currentState() {
  auto body = [self = shared_from_this()]() -> Async<LivenessState> { co_return self->state_; };
  return isolated(std::move(body));
}

Async<concurrency::AsyncStream<LivenessState>> KeepAlive::states() { return statesOf(shared_from_this()); }

Async<concurrency::AsyncStream<LivenessState>> KeepAlive::statesOf(std::shared_ptr<KeepAlive> self) {
  using Stream = concurrency::AsyncStream<LivenessState>;
  auto body = [self]() -> Async<std::optional<Stream>> {
    auto [stream, continuation] = Stream::makeStream();
    const std::uint64_t id = self->nextObserver_++;
    continuation.yield(self->state_);
    self->observers_.emplace(id, continuation);
    std::weak_ptr<KeepAlive> weak = self;
    continuation.onTermination([weak, id](concurrency::StreamTermination) {
      if (auto keepAlive = weak.lock()) keepAlive->enqueue([keepAlive, id] { keepAlive->observers_.erase(id); });
    });
    co_return std::optional<Stream>(std::move(stream));
  };
  auto stream = co_await asio::co_spawn(self->strand(), std::move(body), asio::use_awaitable);
  co_return std::move(*stream);
}

Async<void> KeepAlive::start() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    self->startLoop();
    co_return;
  };
  return isolated(std::move(body));
}

void KeepAlive::startLoop() {
  if (loop_) return;
  // The loop keeps the keep-alive alive until it is stopped.
  auto loop = [self = shared_from_this()](concurrency::CancelToken token) -> Async<void> {
    while (!token.stop_requested()) {
      auto choose = [self]() -> Async<std::chrono::nanoseconds> {
        const bool active = self->lastActivity_ &&
                            self->now_() - *self->lastActivity_ < self->configuration_.activityWindow;
        co_return active ? self->configuration_.activeInterval : self->configuration_.idleInterval;
      };
      const auto pause = co_await asio::co_spawn(self->strand(), std::move(choose), asio::use_awaitable);
      const bool slept = co_await self->clock_->sleep(pause, token);
      if (!slept || token.stop_requested()) co_return;
      co_await probe(self, std::nullopt, true);
    }
  };
  loop_ = concurrency::spawn(generalExecutor(), std::move(loop));
}

Async<void> KeepAlive::stop() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    if (self->loop_) self->loop_->cancel();
    self->loop_.reset();
    co_return;
  };
  return isolated(std::move(body));
}

Async<void> KeepAlive::noteActivity() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    self->lastActivity_ = self->now_();
    co_return;
  };
  return isolated(std::move(body));
}

Async<void> KeepAlive::probeNow() { return probe(shared_from_this(), std::nullopt, true); }

namespace {

// The first of the ping and the time-out to finish decides; the other is stopped. The verdict may come
// before the prober has parked; arm() then resumes it at once.
struct ProbeRace {
  std::mutex mutex;
  std::optional<concurrency::Waiter<bool>> waiter;
  std::optional<bool> verdict;
  concurrency::CancelSource ping;
  concurrency::CancelSource timer;

  void decide(bool answered) {
    std::optional<concurrency::Waiter<bool>> taken;
    {
      std::lock_guard lock(mutex);
      if (verdict) return;
      verdict = answered;
      taken = std::move(waiter);
      waiter.reset();
    }
    ping.request_stop();
    timer.request_stop();
    if (taken) taken->resume(answered);
  }

  void arm(concurrency::Waiter<bool> parked) {
    std::unique_lock lock(mutex);
    if (!verdict) {
      waiter.emplace(std::move(parked));
      return;
    }
    const bool answered = *verdict;
    lock.unlock();
    parked.resume(answered);
  }
};

}  // namespace

Async<void> KeepAlive::probe(std::shared_ptr<KeepAlive> self, std::optional<std::chrono::nanoseconds> timeout,
                             bool countsTowardLatency) {
  const auto startMark = self->clock_->reading();
  const auto startDate = self->now_();
  const auto limit = timeout.value_or(self->configuration_.probeTimeout);
  auto executor = self->generalExecutor();
  auto race = std::make_shared<ProbeRace>();
  auto probe = self->probe_;
  auto clock = self->clock_;
  auto pinging = [race, probe](concurrency::CancelToken) -> Async<void> {
    auto answered = co_await probe->probeLiveness(race->ping.get_token());
    race->decide(answered.has_value());
  };
  auto timing = [race, clock, limit](concurrency::CancelToken) -> Async<void> {
    const bool elapsed = co_await clock->sleep(limit, race->timer.get_token());
    if (elapsed) race->decide(false);
  };
  // Arming is the last step: once armed, the prober may resume on another thread and this frame go away.
  auto park = [&](concurrency::Waiter<bool> waiter) {
    concurrency::spawn(executor, std::move(pinging));
    concurrency::spawn(executor, std::move(timing));
    auto armed = race;
    armed->arm(std::move(waiter));
  };
  auto callerExecutor = co_await asio::this_coro::executor;
  const bool answered = co_await concurrency::suspend<bool>(callerExecutor, std::move(park));
  const auto roundTrip = clock->reading() - startMark;
  auto record = [self, answered, roundTrip, startDate, countsTowardLatency]() -> Async<void> {
    if (answered) {
      self->recordSuccess(roundTrip < std::chrono::nanoseconds::zero() ? -roundTrip : roundTrip, countsTowardLatency);
    } else if (self->lastActivity_ && *self->lastActivity_ > startDate) {
      // Traffic arrived while the probe ran: the peer is there.
      self->publish(LivenessState{self->state_.latency, std::nullopt, 0, true});
    } else {
      const std::int64_t missed = self->state_.missedProbes + 1;
      self->publish(LivenessState{self->state_.latency, std::nullopt, missed, missed < self->configuration_.missedLimit});
    }
    co_return;
  };
  co_await asio::co_spawn(self->strand(), std::move(record), asio::use_awaitable);
}

void KeepAlive::recordSuccess(std::chrono::nanoseconds roundTrip, bool countsTowardLatency) {
  if (countsTowardLatency) {
    recentRoundTrips_.push_back(roundTrip);
    while (static_cast<std::int64_t>(recentRoundTrips_.size()) > configuration_.latencyWindow) {
      recentRoundTrips_.erase(recentRoundTrips_.begin());
    }
  }
  std::optional<std::chrono::nanoseconds> latency = state_.latency;
  if (!recentRoundTrips_.empty()) {
    auto sorted = recentRoundTrips_;
    std::sort(sorted.begin(), sorted.end());
    latency = sorted[(sorted.size() - 1) / 2];  // the lower median
  }
  publish(LivenessState{latency, roundTrip, 0, true});
}

void KeepAlive::publish(LivenessState state) {
  if (state == state_) return;
  state_ = state;
  for (const auto& [id, observer] : observers_) observer.yield(state);
}

Async<void> KeepAlive::willSleep() {
  auto body = [self = shared_from_this()]() -> Async<void> {
    self->wasRunningBeforeSleep_ = self->loop_.has_value();
    if (self->loop_) self->loop_->cancel();
    self->loop_.reset();
    self->isSleeping_ = true;
    co_return;
  };
  return isolated(std::move(body));
}

Async<bool> KeepAlive::didWake(std::optional<std::chrono::nanoseconds> probeTimeout) {
  return wake(shared_from_this(), probeTimeout);
}

Async<bool> KeepAlive::wake(std::shared_ptr<KeepAlive> self, std::optional<std::chrono::nanoseconds> probeTimeout) {
  auto resume = [self]() -> Async<bool> {
    if (!self->isSleeping_) co_return false;
    self->isSleeping_ = false;
    self->publish(LivenessState{self->state_.latency, self->state_.roundTrip, 0, true});
    if (self->wasRunningBeforeSleep_) self->startLoop();
    self->wasRunningBeforeSleep_ = false;
    co_return true;
  };
  const bool wasAsleep = co_await asio::co_spawn(self->strand(), std::move(resume), asio::use_awaitable);
  if (wasAsleep) {
    // The wake probe's round trip is not a latency sample.
    co_await probe(self, probeTimeout, false);
    auto settle = [self]() -> Async<void> {
      if (self->state_.missedProbes > 0 && self->state_.isAlive) {
        self->publish(LivenessState{self->state_.latency, self->state_.roundTrip, self->state_.missedProbes, false});
      }
      co_return;
    };
    co_await asio::co_spawn(self->strand(), std::move(settle), asio::use_awaitable);
  }
  auto alive = [self]() -> Async<bool> { co_return self->state_.isAlive; };
  const bool isAlive = co_await asio::co_spawn(self->strand(), std::move(alive), asio::use_awaitable);
  co_return isAlive;
}

Async<bool> KeepAlive::isAsleep() {
  auto body = [self = shared_from_this()]() -> Async<bool> { co_return self->isSleeping_; };
  return isolated(std::move(body));
}

Async<bool> KeepAlive::isRunning() {
  auto body = [self = shared_from_this()]() -> Async<bool> { co_return self->loop_.has_value(); };
  return isolated(std::move(body));
}

}  // namespace qv::transport
