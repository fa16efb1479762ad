// The keep-alive on a clock and a probe the test drives: misses, traffic during a probe, the lower-median
// latency, sleep and wake, and the choice of interval.
#include <gtest/gtest.h>

#include <condition_variable>
#include <list>

#include "support/QuicLoopback.h"
#include "TransportKit/KeepAlive.h"

namespace qv::transport {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Time moves only when the test says so.
class ManualClock final : public ProbeClock {
 public:
  Async<bool> sleep(nanoseconds duration, concurrency::CancelToken token) override {
    auto executor = co_await asio::this_coro::executor;
    auto sleeper = std::make_shared<Sleeper>();
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    auto park = [this, sleeper, duration, token](concurrency::Waiter<bool> waiter) {
      std::unique_lock lock(mutex_);
      if (token.stop_requested()) {
        lock.unlock();
        waiter.resume(false);
        return;
      }
      sleeper->deadline = reading_ + duration;
      sleeper->waiter.emplace(std::move(waiter));
      requested_.push_back(duration);
      sleepers_.push_back(sleeper);
      changed_.notify_all();
    };
    if (token.stop_possible()) {
      onStop.emplace(token, std::function<void()>([this, sleeper] { wake(sleeper, false); }));
    }
    const bool elapsed = co_await concurrency::suspend<bool>(executor, std::move(park));
    co_return elapsed;
  }
  nanoseconds reading() const override {
    std::lock_guard lock(mutex_);
    return reading_;
  }

  void advance(nanoseconds by) {
    std::vector<std::shared_ptr<Sleeper>> due;
    {
      std::lock_guard lock(mutex_);
      reading_ += by;
      for (auto& sleeper : sleepers_)
        if (sleeper->deadline <= reading_) due.push_back(sleeper);
    }
    for (auto& sleeper : due) wake(sleeper, true);
  }
  // Waits until `count` sleeps have been asked for, and gives the last one's duration.
  nanoseconds awaitSleep(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return requested_.size() >= count; });
    return requested_.size() >= count ? requested_[count - 1] : nanoseconds(-1);
  }

 private:
  struct Sleeper {
    nanoseconds deadline{};
    std::optional<concurrency::Waiter<bool>> waiter;
  };
  void wake(const std::shared_ptr<Sleeper>& sleeper, bool elapsed) {
    std::optional<concurrency::Waiter<bool>> waiter;
    {
      std::lock_guard lock(mutex_);
      waiter = std::move(sleeper->waiter);
      sleeper->waiter.reset();
      sleepers_.remove(sleeper);
    }
    if (waiter && waiter->isArmed()) waiter->resume(elapsed);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  nanoseconds reading_{0};
  std::vector<nanoseconds> requested_;
  std::list<std::shared_ptr<Sleeper>> sleepers_;
};

// Each probe waits for the test's verdict (or for its stop).
class ScriptedProbe final : public wire::LivenessProbing {
 public:
  Async<std::expected<void, qv::ErrorInfo>> probeLiveness(concurrency::CancelToken token) override {
    auto executor = co_await asio::this_coro::executor;
    auto park = [this, token](concurrency::Waiter<bool> waiter) {
      std::unique_lock lock(mutex_);
      if (token.stop_requested()) {
        lock.unlock();
        waiter.resume(false);
        return;
      }
      pending_.emplace(std::move(waiter));
      ++started_;
      changed_.notify_all();
    };
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (token.stop_possible()) onStop.emplace(token, std::function<void()>([this] { answer(false); }));
    const bool answered = co_await concurrency::suspend<bool>(executor, std::move(park));
    if (!answered) co_return std::unexpected(qv::ErrorInfo{"ProbeFailed", "test", 1, std::nullopt});
    co_return std::expected<void, qv::ErrorInfo>();
  }

  void awaitStarted(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= count; });
  }
  void answer(bool answered) {
    std::optional<concurrency::Waiter<bool>> waiter;
    {
      std::lock_guard lock(mutex_);
      waiter = std::move(pending_);
      pending_.reset();
    }
    if (waiter && waiter->isArmed()) waiter->resume(answered);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  std::optional<concurrency::Waiter<bool>> pending_;
};

class KeepAliveTest : public ::testing::Test {
 protected:
  std::shared_ptr<KeepAlive> make(std::int64_t missedLimit, std::int64_t latencyWindow) {
    KeepAlive::Configuration configuration(milliseconds(30000), milliseconds(5000), milliseconds(10000),
                                           milliseconds(3000), missedLimit, latencyWindow);
    return KeepAlive::make(background.executor(), probe, configuration, clock, [this] {
      std::lock_guard lock(wallMutex);
      return wallNow;
    });
  }
  // Runs one probe to its end: `act` happens while it is in flight.
  void runProbe(const std::shared_ptr<KeepAlive>& keepAlive, const std::function<void()>& act) {
    auto probing = asio::co_spawn(background.context(), keepAlive->probeNow(), asio::use_future);
    probe->awaitStarted(++probes);
    act();
    ASSERT_EQ(probing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  void advanceWall(nanoseconds by) {
    std::lock_guard lock(wallMutex);
    wallNow += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
  std::mutex wallMutex;
  std::chrono::system_clock::time_point wallNow{std::chrono::seconds(1'700'000'000)};
  int probes = 0;
  // Last, so its threads stop before the members above that they use go away.
  qv::testing::BackgroundContext background;
};

TEST_F(KeepAliveTest, StartsAliveAndCountsMissesUpToTheLimit) {
  auto keepAlive = make(3, 4);
  auto states = background.await(keepAlive->states());
  EXPECT_EQ(*background.await(states.next()), LivenessState::unknown());
  runProbe(keepAlive, [&] { probe->answer(false); });
  runProbe(keepAlive, [&] { probe->answer(false); });
  EXPECT_EQ(background.await(keepAlive->currentState()), (LivenessState{std::nullopt, std::nullopt, 2, true}));
  runProbe(keepAlive, [&] { probe->answer(false); });
  EXPECT_EQ(background.await(keepAlive->currentState()), (LivenessState{std::nullopt, std::nullopt, 3, false}));
  runProbe(keepAlive, [&] {
    clock->advance(milliseconds(12));
    probe->answer(true);
  });
  EXPECT_EQ(background.await(keepAlive->currentState()), (LivenessState{milliseconds(12), milliseconds(12), 0, true}));
  for (int change = 0; change < 4; ++change) EXPECT_TRUE(background.await(states.next()).has_value());
}

TEST_F(KeepAliveTest, TrafficDuringATimedOutProbeKeepsThePeerAlive) {
  auto keepAlive = make(1, 4);
  runProbe(keepAlive, [&] {
    clock->advance(milliseconds(10));
    probe->answer(true);
  });
  runProbe(keepAlive, [&] {
    advanceWall(milliseconds(100));
    background.await(keepAlive->noteActivity());
    clock->awaitSleep(2);  // the probe's time-out is running
    clock->advance(milliseconds(3000));
  });
  EXPECT_EQ(background.await(keepAlive->currentState()), (LivenessState{milliseconds(10), std::nullopt, 0, true}));
}

TEST_F(KeepAliveTest, LatencyIsTheLowerMedianOfTheRecentWindow) {
  struct Case {
    std::int64_t window;
    std::vector<int> roundTrips;
    int latency;
  };
  for (const auto& test : {Case{4, {40, 10, 30, 20}, 20}, Case{3, {10, 50, 60}, 50}, Case{3, {10, 50, 60, 70}, 60},
                           Case{0, {30, 10}, 10}}) {
    auto keepAlive = make(3, test.window);
    for (int roundTrip : test.roundTrips) {
      runProbe(keepAlive, [&] {
        clock->advance(milliseconds(roundTrip));
        probe->answer(true);
      });
    }
    EXPECT_EQ(background.await(keepAlive->currentState()).latency, milliseconds(test.latency)) << test.window;
  }
}

TEST_F(KeepAliveTest, AFailedWakeProbeDeclaresThePeerGoneAtOnce) {
  auto keepAlive = make(5, 4);
  runProbe(keepAlive, [&] {
    clock->advance(milliseconds(20));
    probe->answer(true);
  });
  EXPECT_TRUE(background.await(keepAlive->didWake()));  // not asleep: only the current liveness
  background.await(keepAlive->willSleep());
  EXPECT_TRUE(background.await(keepAlive->isAsleep()));
  auto waking = asio::co_spawn(background.context(), keepAlive->didWake(milliseconds(500)), asio::use_future);
  probe->awaitStarted(++probes);
  probe->answer(false);
  EXPECT_FALSE(waking.get());
  EXPECT_EQ(background.await(keepAlive->currentState()), (LivenessState{milliseconds(20), std::nullopt, 1, false}));
}

TEST_F(KeepAliveTest, AWakeProbesRoundTripIsNoLatencySample) {
  auto keepAlive = make(5, 4);
  background.await(keepAlive->willSleep());
  auto waking = asio::co_spawn(background.context(), keepAlive->didWake(), asio::use_future);
  probe->awaitStarted(++probes);
  clock->advance(milliseconds(80));
  probe->answer(true);
  EXPECT_TRUE(waking.get());
  EXPECT_EQ(background.await(keepAlive->currentState()), (LivenessState{std::nullopt, milliseconds(80), 0, true}));
}

TEST_F(KeepAliveTest, RecentTrafficChoosesTheActiveInterval) {
  auto keepAlive = make(3, 4);
  background.await(keepAlive->start());
  background.await(keepAlive->start());
  EXPECT_EQ(clock->awaitSleep(1), milliseconds(30000));
  background.await(keepAlive->stop());
  EXPECT_FALSE(background.await(keepAlive->isRunning()));

  background.await(keepAlive->noteActivity());
  advanceWall(milliseconds(9999));
  background.await(keepAlive->start());
  EXPECT_EQ(clock->awaitSleep(2), milliseconds(5000));
  background.await(keepAlive->stop());

  advanceWall(milliseconds(1));
  background.await(keepAlive->start());
  EXPECT_EQ(clock->awaitSleep(3), milliseconds(30000));
  background.await(keepAlive->stop());
}

}  // namespace
}  // namespace qv::transport
