// BlockingIOExecutor: the slot bound, parking and cancellation of waiters, results and errors of closures.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Concurrency/BlockingIOExecutor.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

using testing::drain;
using testing::runToEnd;
using testing::start;
using Failure = BlockingIOExecutor::Failure;

// Closures enter the gate and block until the test lets them out; the gate counts who is inside.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++entered_;
    ++inside_;
    mostInside_ = std::max(mostInside_, inside_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > 0; });
    --released_;
    --inside_;
  }
  void release(int count = 1) {
    std::lock_guard lock(mutex_);
    released_ += count;
    changed_.notify_all();
  }
  void awaitEntered(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= count; });
  }
  int mostInside() {
    std::lock_guard lock(mutex_);
    return mostInside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int inside_ = 0;
  int mostInside_ = 0;
  int released_ = 0;
};

// Drives the context until the executor reports the given counts; they change only as posted steps run.
void runUntilCounts(asio::io_context& context, BlockingIOExecutor& executor, std::int64_t running,
                    std::int64_t waiting) {
  while (runToEnd(context, executor.runningCount()) != running ||
         runToEnd(context, executor.waitingCount()) != waiting) {
    context.restart();
    context.run_one();
  }
}

TEST(BlockingIOExecutor, LimitOneRunsClosuresOneAtATimeAndHandsTheSlotOn) {
  asio::io_context context;
  auto executor = BlockingIOExecutor::make(context.get_executor(), "quorvantel.test", 1);
  Gate gate;
  std::vector<std::shared_ptr<testing::Started<std::expected<int, Failure>>>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(start(context, executor->run([&gate, i] {
      gate.pass();
      return i;
    })));
  }
  drain(context);
  gate.awaitEntered(1);
  runUntilCounts(context, *executor, 1, 2);

  gate.release();
  runUntilCounts(context, *executor, 1, 1);  // the slot went straight to a waiter
  gate.awaitEntered(2);

  gate.release(2);
  context.restart();
  while (!calls[2]->done() || !calls[1]->done() || !calls[0]->done()) context.run_one();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[i]->value(), i);
  EXPECT_EQ(gate.mostInside(), 1);
  EXPECT_EQ(runToEnd(context, executor->runningCount()), 0);
}

TEST(BlockingIOExecutor, CancelledCallerNeverRunsItsClosure) {
  asio::io_context context;
  auto executor = BlockingIOExecutor::make(context.get_executor(), "quorvantel.test", 1);
  bool ran = false;
  CancelSource cancelled;
  cancelled.request_stop();
  auto result = runToEnd(context, executor->run([&ran] { ran = true; }, cancelled.get_token()));
  EXPECT_EQ(result, std::unexpected(Failure::cancelled));
  EXPECT_FALSE(ran);
  EXPECT_EQ(runToEnd(context, executor->runningCount()), 0);
  EXPECT_EQ(runToEnd(context, executor->waitingCount()), 0);
}

TEST(BlockingIOExecutor, ParkedCallerCancelledFromAnotherThreadLeavesTheQueue) {
  asio::io_context context;
  auto executor = BlockingIOExecutor::make(context.get_executor(), "quorvantel.test", 1);
  Gate gate;
  auto holder = start(context, executor->run([&gate] { gate.pass(); }));
  CancelSource source;
  std::atomic<bool> parkedRan = false;
  auto parked = start(context, executor->run([&parkedRan] { parkedRan = true; }, source.get_token()));
  drain(context);
  gate.awaitEntered(1);
  runUntilCounts(context, *executor, 1, 1);

  std::thread([&] { source.request_stop(); }).join();
  context.restart();
  while (!parked->done()) context.run_one();
  EXPECT_EQ(parked->value(), std::unexpected(Failure::cancelled));
  runUntilCounts(context, *executor, 1, 0);

  gate.release();
  context.restart();
  while (!holder->done()) context.run_one();
  EXPECT_FALSE(parkedRan);
  EXPECT_EQ(runToEnd(context, executor->runningCount()), 0);
}

// A caller that goes on may tear down the actors a closure held: by then the pool must hold none of them.
TEST(BlockingIOExecutor, WhatAClosureHoldsIsLetGoBeforeItsCallerGoesOn) {
  asio::io_context context;
  auto executor = BlockingIOExecutor::make(context.get_executor(), "quorvantel.test", 1);
  std::atomic<bool> released = false;
  // The slow release widens the window in which a caller could overtake it.
  std::shared_ptr<int> held(new int(7), [&released](int* value) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    delete value;
    released = true;
  });
  auto result = runToEnd(context, executor->run([held = std::exchange(held, nullptr)] { return *held; }));
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(released);
}

// A closure may outlast the stop of its caller's event loop (the agent stopped without waiting for it, a
// test's loop torn down): the loop's end waits for it, its result goes nowhere, and the caller's parked
// frames (which the closure may still write into) go with the loop only after it has ended.
TEST(BlockingIOExecutor, ALoopsEndWaitsForAClosureStillRunningAndDropsItsResult) {
  auto context = std::make_unique<asio::io_context>();
  auto executor = BlockingIOExecutor::make(context->get_executor(), "quorvantel.test", 1);
  Gate gate;
  auto marker = std::make_shared<int>(1);
  std::weak_ptr<int> watched = marker;
  auto caller = [](std::shared_ptr<BlockingIOExecutor> executor, std::shared_ptr<int> marker,
                   Gate& gate) -> Async<int> {
    auto closure = [&gate] {
      gate.pass();
      return 2;
    };
    auto ran = co_await executor->run(std::move(closure));
    co_return *marker + ran.value_or(0);
  };
  // Like every actor, the executor must not outlive its loop: only the parked caller holds it.
  std::weak_ptr<BlockingIOExecutor> pool = executor;
  auto started = start(*context, caller(std::exchange(executor, nullptr), std::exchange(marker, nullptr), gate));
  drain(*context);
  gate.awaitEntered(1);
  // Let out while the loop is being torn down or just before: either way nothing reaches a dead loop.
  std::thread releaser([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.release();
  });
  context.reset();
  releaser.join();
  EXPECT_TRUE(watched.expired());  // the parked caller went with its loop
  EXPECT_TRUE(pool.expired());
  EXPECT_FALSE(started->done());
}

enum class DiskError { unreadable };

TEST(BlockingIOExecutor, ClosureErrorsComeBackUnchangedAndTheSlotIsReturned) {
  asio::io_context context;
  auto executor = BlockingIOExecutor::make(context.get_executor(), "quorvantel.test", 1);

  auto failed = runToEnd(context, executor->run([]() -> std::expected<int, DiskError> {
    return std::unexpected(DiskError::unreadable);
  }));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed, std::unexpected(DiskError::unreadable));

  EXPECT_THROW(runToEnd(context, executor->run([]() -> int { throw std::runtime_error("boom"); })),
               std::runtime_error);
  EXPECT_EQ(runToEnd(context, executor->runningCount()), 0);
  EXPECT_EQ(runToEnd(context, executor->run([] { return 5; })), 5);
}

TEST(BlockingIOExecutor, CancellingAfterTheStartStillGivesTheResultAndTheProbeSeesIt) {
  asio::io_context context;
  auto executor = BlockingIOExecutor::make(context.get_executor(), "quorvantel.test", 2);
  CancelSource source;
  Gate gate;
  auto plain = start(context, executor->run(
                                  [&gate] {
                                    gate.pass();
                                    return std::string("done");
                                  },
                                  source.get_token()));
  std::atomic<bool> probeBefore = true;
  auto probing = start(context, executor->runCancellable(
                                    [&](CancellationProbe isCancelled) {
                                      probeBefore = isCancelled();
                                      gate.pass();
                                      return isCancelled();
                                    },
                                    source.get_token()));
  drain(context);
  gate.awaitEntered(2);
  source.request_stop();
  gate.release(2);
  context.restart();
  while (!plain->done() || !probing->done()) context.run_one();
  EXPECT_EQ(plain->value(), "done");
  EXPECT_FALSE(probeBefore);
  EXPECT_EQ(probing->value(), true);
}

TEST(BlockingIOExecutor, ManyCallersOnManyThreadsNeverExceedTheLimit) {
  asio::thread_pool callers(4);
  auto executor = BlockingIOExecutor::make(callers.get_executor(), "quorvantel.blocking-io", 3);
  std::mutex mutex;
  int inside = 0;
  int mostInside = 0;
  std::atomic<int> completed = 0;
  std::atomic<bool> namedRight = true;
  constexpr int calls = 40;
  for (int i = 0; i < calls; ++i) {
    auto closure = [&] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      if (std::string(name) != "blocking-io") namedRight = false;
      {
        std::lock_guard lock(mutex);
        mostInside = std::max(mostInside, ++inside);
      }
      // Stays inside for a while, so that closures that may overlap do.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard lock(mutex);
      --inside;
    };
    auto call = [executor, closure, &completed]() -> Async<void> {
      auto running = executor->run(closure);  // g++ 12: no lambda copy inside the co_await expression
      auto result = co_await std::move(running);
      if (result) ++completed;
    };
    asio::co_spawn(callers, call, [](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
    });
  }
  callers.join();
  EXPECT_EQ(completed.load(), calls);
  EXPECT_EQ(mostInside, 3) << "as many at once as the limit allows, and never more";
  EXPECT_TRUE(namedRight);
}

// Threads of this process that carry `name`.
int threadsNamed(const std::string& name) {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST(BlockingIOExecutor, PoolThreadsStartAsSlotsAreTakenNeverAllUpFront) {
  asio::io_context context;
  auto executor = BlockingIOExecutor::make(context.get_executor(), "quorvantel.lazy-pool", 8);
  EXPECT_EQ(threadsNamed("lazy-pool"), 0) << "an executor nobody used has no threads";

  EXPECT_EQ(runToEnd(context, executor->run([] { return 1; })), 1);
  EXPECT_EQ(threadsNamed("lazy-pool"), 1);

  // Three closures held at once need three threads; the other five slots start none.
  Gate gate;
  std::vector<std::shared_ptr<testing::Started<std::expected<int, Failure>>>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(start(context, executor->run([&gate, i] {
      gate.pass();
      return i;
    })));
  }
  drain(context);
  gate.awaitEntered(3);
  EXPECT_EQ(threadsNamed("lazy-pool"), 3);
  gate.release(3);
  context.restart();
  while (!calls[0]->done() || !calls[1]->done() || !calls[2]->done()) context.run_one();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(calls[i]->value(), i);

  executor.reset();
  EXPECT_EQ(threadsNamed("lazy-pool"), 0) << "the executor joins what it started";
}

TEST(BlockingIOExecutor, DefaultLimitAndThreadNames) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> limits = {{1, 2}, {4, 2}, {5, 3}, {16, 14}};
  for (auto [processors, limit] : limits) EXPECT_EQ(BlockingIOExecutor::defaultLimit(processors), limit) << processors;

  const std::vector<std::pair<std::string, std::string>> names = {
      {"quorvantel.blocking-io", "blocking-io"},
      {"quorvantel.terminal-conversations", "terminal-conver"},
      {"plain", "plain"},
      {"trailing.", "trailing."},
      {"x.abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},  // never cut inside a UTF-8 sequence
  };
  for (const auto& [label, name] : names) EXPECT_EQ(BlockingIOExecutor::threadName(label), name) << label;
}

}  // namespace
}  // namespace qv::concurrency
