// spawn(), TaskHandle and sleepFor(): cancellation from other threads, joining, timers.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "Concurrency/Sleep.h"
#include "Concurrency/TaskHandle.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

using namespace std::chrono_literals;
using testing::drain;

TEST(TaskHandle, JoinWaitsForTheEndAndReturnsAtOnceAfterIt) {
  asio::io_context context;
  std::optional<Waiter<void>> gate;
  auto body = [&gate](CancelToken) -> Async<void> {
    auto executor = co_await asio::this_coro::executor;
    auto park = [&gate](Waiter<void> waiter) { gate.emplace(std::move(waiter)); };
    co_await suspend<void>(executor, std::move(park));
  };
  TaskHandle task = spawn(context.get_executor(), body);
  auto firstJoin = testing::start(context, task.join());
  auto secondJoin = testing::start(context, task.join());
  drain(context);
  EXPECT_FALSE(task.isFinished());
  EXPECT_FALSE(firstJoin->done());

  gate->resume();
  drain(context);
  EXPECT_TRUE(task.isFinished());
  EXPECT_TRUE(firstJoin->done());
  EXPECT_TRUE(secondJoin->done());
  auto lateJoin = testing::start(context, task.join());
  drain(context);
  EXPECT_TRUE(lateJoin->done());
}

TEST(TaskHandle, CancelFromAnotherThreadInterruptsASleepingTask) {
  asio::thread_pool pool(2);
  std::atomic<bool> sleeping = false;
  std::atomic<int> outcome = -1;
  auto body = [&](CancelToken token) -> Async<void> {
    sleeping = true;
    bool elapsed = co_await sleepFor(1h, token);
    outcome = elapsed ? 1 : 0;
  };
  TaskHandle task = spawn(pool.get_executor(), body);
  std::thread canceller([&] {
    while (!sleeping) std::this_thread::yield();
    task.cancel();
  });
  canceller.join();
  pool.join();
  EXPECT_TRUE(task.isFinished());
  EXPECT_EQ(outcome.load(), 0);
}

TEST(Sleep, ElapsesOrStopsAtOnceForAStoppedToken) {
  asio::io_context context;
  CancelSource never;
  EXPECT_TRUE(testing::runToEnd(context, sleepFor(1ms, never.get_token())));

  CancelSource stopped;
  stopped.request_stop();
  EXPECT_FALSE(testing::runToEnd(context, sleepFor(1h, stopped.get_token())));
}

TEST(Sleep, StopRequestedWhileWaitingEndsTheWaitEarly) {
  asio::io_context context;
  CancelSource source;
  auto sleeping = testing::start(context, sleepFor(1h, source.get_token()));
  drain(context);
  EXPECT_FALSE(sleeping->done());
  source.request_stop();
  context.restart();
  while (!sleeping->done()) context.run_one();
  EXPECT_FALSE(sleeping->value());
}

}  // namespace
}  // namespace qv::concurrency
