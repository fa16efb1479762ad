// TaskRegistry: per-owner books, cancelling and awaiting an owner's tasks, self-removal of ended tasks.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "Concurrency/Sleep.h"
#include "Concurrency/TaskRegistry.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

using namespace std::chrono_literals;
using testing::drain;
using testing::runToEnd;
using testing::start;

using Registry = TaskRegistry<std::string>;

// Tasks that park until the test opens their gate, or until they are cancelled.
struct Gates {
  std::map<std::string, std::optional<Waiter<void>>> parked;
  std::map<std::string, bool> sawCancel;

  auto task(std::string name) {
    return [this, name](CancelToken token) -> Async<void> {
      auto executor = co_await asio::this_coro::executor;
      std::stop_callback onStop(token, [this, name, executor] {
        asio::post(executor, [this, name] {
          sawCancel[name] = true;
          open(name);
        });
      });
      auto park = [this, &name](Waiter<void> waiter) { parked[name].emplace(std::move(waiter)); };
      co_await suspend<void>(executor, std::move(park));
    };
  }
  // Parks without listening for cancellation: it ends only when opened.
  auto stubborn(std::string name) {
    return [this, name](CancelToken) -> Async<void> {
      auto executor = co_await asio::this_coro::executor;
      auto park = [this, &name](Waiter<void> waiter) { parked[name].emplace(std::move(waiter)); };
      co_await suspend<void>(executor, std::move(park));
    };
  }
  void open(const std::string& name) {
    auto& waiter = parked[name];
    if (waiter) {
      waiter->resume();
      waiter.reset();
    }
  }
};

TEST(TaskRegistry, BooksFollowTheTasksAndNumbersGrowAcrossOwners) {
  asio::io_context context;
  auto registry = Registry::make(context.get_executor());
  Gates gates;
  auto a1 = runToEnd(context, registry->spawn("A", gates.task("a1")));
  auto b1 = runToEnd(context, registry->spawn("B", gates.task("b1")));
  auto a2 = runToEnd(context, registry->spawn("A", gates.task("a2")));
  EXPECT_EQ(a1, (Registry::Handle{"A", 0}));
  EXPECT_EQ(b1, (Registry::Handle{"B", 1}));
  EXPECT_EQ(a2.id, 2u);
  drain(context);
  EXPECT_EQ(runToEnd(context, registry->count("A")), 2);
  EXPECT_EQ(runToEnd(context, registry->count("nobody")), 0);
  EXPECT_EQ(runToEnd(context, registry->totalCount()), 3);
  EXPECT_EQ(runToEnd(context, registry->owners()), (std::unordered_set<std::string>{"A", "B"}));

  gates.open("a1");
  gates.open("a2");
  drain(context);
  EXPECT_EQ(runToEnd(context, registry->owners()), std::unordered_set<std::string>{"B"});
  runToEnd(context, registry->cancel(a1));  // already ended: nothing happens
  EXPECT_EQ(runToEnd(context, registry->totalCount()), 1);
  runToEnd(context, registry->cancelAll());
  EXPECT_TRUE(gates.sawCancel["b1"]);
  EXPECT_EQ(runToEnd(context, registry->totalCount()), 0);
}

TEST(TaskRegistry, CancelAllOfAnOwnerWaitsForItsTasksAndSparesOthersAndLaterOnes) {
  asio::io_context context;
  auto registry = Registry::make(context.get_executor());
  Gates gates;
  runToEnd(context, registry->spawn("A", gates.task("a1")));
  runToEnd(context, registry->spawn("A", gates.stubborn("a2")));
  runToEnd(context, registry->spawn("B", gates.task("b1")));
  drain(context);

  auto cancelling = start(context, registry->cancelAll("A"));
  drain(context);
  EXPECT_TRUE(gates.sawCancel["a1"]);
  EXPECT_FALSE(cancelling->done());  // a2 has not ended yet
  EXPECT_EQ(runToEnd(context, registry->count("A")), 0);

  // The registry stays free meanwhile; a task spawned for A now is not touched by that call.
  runToEnd(context, registry->spawn("A", gates.task("a3")));
  drain(context);
  EXPECT_EQ(runToEnd(context, registry->count("A")), 1);

  gates.open("a2");
  drain(context);
  EXPECT_TRUE(cancelling->done());
  EXPECT_FALSE(gates.sawCancel["a3"]);
  EXPECT_FALSE(gates.sawCancel["b1"]);
  EXPECT_EQ(runToEnd(context, registry->owners()), (std::unordered_set<std::string>{"A", "B"}));

  auto nobody = start(context, registry->cancelAll("nobody"));
  drain(context);
  EXPECT_TRUE(nobody->done());
  runToEnd(context, registry->cancelAll());
}

TEST(TaskRegistry, TasksOnManyThreadsCancelledFromAnotherThread) {
  asio::thread_pool pool(4);
  auto registry = Registry::make(pool.get_executor());
  constexpr int tasks = 20;
  std::atomic<int> started = 0;
  std::atomic<int> interrupted = 0;
  for (int i = 0; i < tasks; ++i) {
    auto operation = [&started, &interrupted](CancelToken token) -> Async<void> {
      ++started;
      if (!co_await sleepFor(1h, token)) ++interrupted;
    };
    auto owner = i % 2 == 0 ? std::string("even") : std::string("odd");
    auto spawning = [registry, owner, operation]() -> Async<void> {
      auto spawned = registry->spawn(owner, operation);  // g++ 12: no lambda copy inside co_await
      co_await std::move(spawned);
    };
    asio::co_spawn(pool, spawning, [](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
    });
  }
  std::atomic<bool> cancelled = false;
  std::thread canceller([&] {
    while (started < tasks) std::this_thread::yield();
    auto cancelEverything = [registry, &cancelled]() -> Async<void> {
      co_await registry->cancelAll();
      cancelled = true;
    };
    asio::co_spawn(pool, cancelEverything, [](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
    });
  });
  canceller.join();
  pool.join();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(interrupted.load(), tasks);
}

}  // namespace
}  // namespace qv::concurrency
