// DeadlineTimer: one wake-up by the earliest deadline asked for, none once idle or destroyed.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <optional>
#include <vector>

#include "Concurrency/DeadlineTimer.h"

namespace qv::concurrency {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DeadlineTimer, WakesOnceByTheEarliestDeadlineAskedFor) {
  asio::io_context context;
  std::vector<Clock::time_point> wakes;
  DeadlineTimer timer(context.get_executor(), [&wakes] { wakes.push_back(Clock::now()); });

  const Clock::time_point soon = Clock::now() + 20ms;
  timer.wakeBy(soon + 10s);
  timer.wakeBy(soon);        // earlier: set again
  timer.wakeBy(soon + 20s);  // later: the earlier wake-up stands
  EXPECT_EQ(timer.setFor(), soon);
  context.run();  // would wait ten seconds had the first setting survived
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_GE(wakes[0], soon);
  EXPECT_EQ(timer.setFor(), std::nullopt);

  // After a wake-up it can be set again, here from its own callback's point of view: a deadline that
  // has already passed comes at once.
  timer.wakeBy(Clock::now() - 1s);
  context.restart();
  context.run();
  EXPECT_EQ(wakes.size(), 2u);
}

TEST(DeadlineTimer, AnIdleOrDestroyedTimerNeverWakes) {
  asio::io_context context;
  int wakes = 0;
  {
    DeadlineTimer idle(context.get_executor(), [&wakes] { ++wakes; });
    idle.wakeBy(Clock::now() + 10s);
    idle.wakeBy(std::nullopt);
    EXPECT_EQ(idle.setFor(), std::nullopt);
    context.run();  // returns at once: nothing is set

    DeadlineTimer dropped(context.get_executor(), [&wakes] { ++wakes; });
    dropped.wakeBy(Clock::now());
  }
  context.restart();
  context.run();
  EXPECT_EQ(wakes, 0);
}

}  // namespace
}  // namespace qv::concurrency
