// Waiter and suspend(): resumption is always posted, dropped waiters destroy their frames.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "Concurrency/Async.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

constexpr int resumedValue = 41;

using testing::drain;
using testing::start;

struct Parking {
  std::optional<Waiter<int>> waiter;
};

Async<int> parkOn(std::shared_ptr<Parking> parking) {
  auto executor = co_await asio::this_coro::executor;
  auto park = [&parking](Waiter<int> waiter) { parking->waiter.emplace(std::move(waiter)); };
  int value = co_await suspend<int>(executor, std::move(park));
  co_return value;
}

TEST(Waiter, ResumeFromOutsideIsPostedNotRunInline) {
  asio::io_context context;
  auto parking = std::make_shared<Parking>();
  auto started = start(context, parkOn(parking));
  drain(context);
  ASSERT_TRUE(parking->waiter && parking->waiter->isArmed());

  parking->waiter->resume(7);
  EXPECT_FALSE(parking->waiter->isArmed());
  EXPECT_FALSE(started->done());
  drain(context);
  ASSERT_TRUE(started->done());
  EXPECT_EQ(started->value(), 7);
}

TEST(Waiter, ResumeInsideInitDoesNotContinueTheCoroutineBeforeInitReturns) {
  asio::io_context context;
  bool continued = false;
  std::optional<bool> continuedWhenResumeReturned;
  auto operation = [&]() -> Async<void> {
    auto executor = co_await asio::this_coro::executor;
    auto park = [&](Waiter<void> waiter) {
      waiter.resume();
      continuedWhenResumeReturned = continued;
    };
    co_await suspend<void>(executor, std::move(park));
    continued = true;
  };
  auto started = testing::Started<void>::on(context, operation);
  drain(context);
  ASSERT_TRUE(started->done());
  EXPECT_EQ(continuedWhenResumeReturned, false);
}

struct SetsOnDestruction {
  bool* flag;
  ~SetsOnDestruction() { *flag = true; }
};

TEST(Waiter, DroppedWithoutResumeDestroysTheParkedFrame) {
  asio::io_context context;
  auto parking = std::make_shared<Parking>();
  bool frameDestroyed = false;
  bool continued = false;
  auto operation = [&]() -> Async<void> {
    SetsOnDestruction guard{&frameDestroyed};
    co_await parkOn(parking);
    continued = true;
  };
  auto started = testing::Started<void>::on(context, operation);
  drain(context);
  ASSERT_TRUE(parking->waiter);
  EXPECT_FALSE(frameDestroyed);

  parking->waiter.reset();
  drain(context);
  EXPECT_TRUE(frameDestroyed);
  EXPECT_FALSE(continued);
  EXPECT_FALSE(started->done());
}

TEST(Waiter, ParkedWaiterKeepsRunGoingUntilAnotherThreadResumesIt) {
  asio::io_context context;
  std::mutex mutex;
  std::condition_variable parked;
  std::optional<Waiter<int>> slot;
  auto operation = [&]() -> Async<int> {
    auto executor = co_await asio::this_coro::executor;
    auto park = [&](Waiter<int> waiter) {
      std::lock_guard lock(mutex);
      slot.emplace(std::move(waiter));
      parked.notify_one();
    };
    int value = co_await suspend<int>(executor, std::move(park));
    co_return value + 1;
  };
  auto started = testing::Started<int>::on(context, operation);
  std::thread resumer([&] {
    std::unique_lock lock(mutex);
    parked.wait(lock, [&] { return slot.has_value(); });
    slot->resume(41);
  });
  context.run();  // returns only once nothing is parked any more
  resumer.join();
  ASSERT_TRUE(started->done());
  EXPECT_EQ(started->value(), 42);
}

// A reader thread resumes (or drops) a parked coroutine while the only io thread waits in run(): the
// coroutine finishes (or its frame goes) on the io thread, and run() returns only then, since the parked
// work travels with the posted job instead of being let go on the reader thread. The owner joins the
// reader before the context goes. Meant for the sanitizer builds as much as for the plain one.
TEST(Waiter, AForeignThreadResumingOrDroppingHandsEverythingBackToTheIoThread) {
  for (int round = 0; round < 300; ++round) {
    const bool drop = round % 2 == 1;
    std::thread foreign;
    int value = 0;
    bool frameGone = false;
    asio::io_context context;
    auto operation = [&]() -> Async<void> {
      SetsOnDestruction guard{&frameGone};
      auto executor = co_await asio::this_coro::executor;
      auto park = [&](Waiter<int> waiter) {
        foreign = std::thread([waiter = std::move(waiter), drop]() mutable {
          if (!drop) waiter.resume(resumedValue);
        });
      };
      value = co_await suspend<int>(executor, std::move(park));
    };
    asio::co_spawn(context, operation, asio::detached);
    context.run();
    EXPECT_TRUE(frameGone);
    EXPECT_EQ(value, drop ? 0 : resumedValue);
    foreign.join();
  }
}

}  // namespace
}  // namespace qv::concurrency
