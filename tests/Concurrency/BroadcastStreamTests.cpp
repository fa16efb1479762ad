// BroadcastStream fan-out, held values and subscriber bookkeeping; SingleResume's first-wins guard.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "Concurrency/BroadcastStream.h"
#include "Concurrency/SingleResume.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

using testing::drain;
using testing::runToEnd;
using testing::start;

using Broadcast = BroadcastStream<std::string>;

std::vector<std::string> readAll(asio::io_context& context, AsyncStream<std::string>& stream) {
  std::vector<std::string> values;
  while (auto value = runToEnd(context, stream.next())) values.push_back(*value);
  return values;
}

TEST(BroadcastStream, EverySubscriberGetsEveryLaterValueInOrderAndFinishEndsThemAll) {
  asio::io_context context;
  auto broadcast = Broadcast::make();
  broadcast->send("before anyone listened");
  auto first = broadcast->subscribe();
  auto second = broadcast->subscribe();
  broadcast->send("a");
  broadcast->send("b");
  broadcast->finish();
  broadcast->finish();
  broadcast->send("after the end");

  EXPECT_EQ(readAll(context, first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(readAll(context, second), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(broadcast->subscriberCount(), 0);
  auto late = broadcast->subscribe();
  EXPECT_EQ(runToEnd(context, late.next()), std::nullopt);
}

TEST(BroadcastStream, HeldValuesGoOnlyToTheFirstSubscriber) {
  asio::io_context context;
  auto broadcast = Broadcast::make(BufferingPolicy::unbounded(), 2);
  for (const char* value : {"1", "2", "3"}) broadcast->send(value);
  auto first = broadcast->subscribe();
  auto second = broadcast->subscribe();
  broadcast->finish();
  EXPECT_EQ(readAll(context, first), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(readAll(context, second), std::vector<std::string>{});
}

TEST(BroadcastStream, SubscriberWhoseConsumerStopsIsForgotten) {
  auto broadcast = Broadcast::make();
  auto staying = broadcast->subscribe();
  {
    auto leaving = broadcast->subscribe();
    EXPECT_EQ(broadcast->subscriberCount(), 2);
  }
  EXPECT_EQ(broadcast->subscriberCount(), 1);
}

TEST(BroadcastStream, SlowSubscriberKeepsOnlyTheNewestUnderItsPolicy) {
  asio::io_context context;
  auto broadcast = BroadcastStream<int>::make(BufferingPolicy::bufferingNewest(8));
  auto slow = broadcast->subscribe();
  for (int value = 1; value <= 10; ++value) broadcast->send(value);
  broadcast->finish();
  std::vector<int> read;
  while (auto value = runToEnd(context, slow.next())) read.push_back(*value);
  EXPECT_EQ(read, (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(BroadcastStream, SendersAndSubscribersOnManyThreads) {
  auto broadcast = BroadcastStream<int>::make();
  constexpr int senders = 3;
  constexpr int perSender = 300;
  std::atomic<int> sendersDone = 0;
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&] {
      for (int i = 0; i < perSender; ++i) broadcast->send(i);
      ++sendersDone;
    });
  }
  // Subscribers come and go while values fly: the books must balance and nothing may race.
  for (int i = 0; i < 50; ++i) {
    auto subscriber = broadcast->subscribe();
    EXPECT_GE(broadcast->subscriberCount(), 1);
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(broadcast->subscriberCount(), 0);

  asio::io_context context;
  auto last = broadcast->subscribe();
  std::thread([&] {
    broadcast->send(42);
    broadcast->finish();
  }).join();
  EXPECT_EQ(runToEnd(context, last.next()), 42);
  EXPECT_EQ(runToEnd(context, last.next()), std::nullopt);
}

enum class Refusal { closed };
using Guard = SingleResume<int, Refusal>;

// Parks a coroutine behind a SingleResume and hands the guard to the test.
Async<std::expected<int, Refusal>> guarded(std::shared_ptr<std::shared_ptr<Guard>> slot) {
  auto executor = co_await asio::this_coro::executor;
  auto park = [&slot](Waiter<std::expected<int, Refusal>> waiter) {
    *slot = std::make_shared<Guard>(std::move(waiter));
  };
  auto result = co_await suspend<std::expected<int, Refusal>>(executor, std::move(park));
  co_return result;
}

TEST(SingleResume, FirstResumeWinsAndLaterOnesAreIgnored) {
  asio::io_context context;
  auto slot = std::make_shared<std::shared_ptr<Guard>>();
  auto caller = start(context, guarded(slot));
  drain(context);
  Guard& guard = **slot;
  EXPECT_FALSE(guard.hasResumed());
  guard.resumeReturning(5);
  EXPECT_TRUE(guard.hasResumed());
  guard.resumeFailing(Refusal::closed);
  EXPECT_TRUE(guard.hasResumed());
  EXPECT_FALSE(guard.takeContinuation().has_value());
  drain(context);
  EXPECT_EQ(caller->value(), 5);
}

TEST(SingleResume, RacingThreadsResumeExactlyOnce) {
  asio::io_context context;
  auto slot = std::make_shared<std::shared_ptr<Guard>>();
  auto caller = start(context, guarded(slot));
  drain(context);
  auto guard = *slot;
  constexpr int racers = 4;
  std::barrier startTogether(racers);
  std::vector<std::thread> threads;
  for (int r = 0; r < racers; ++r) {
    threads.emplace_back([&, r] {
      startTogether.arrive_and_wait();
      if (r % 2 == 0) {
        guard->resumeReturning(r);
      } else {
        guard->resumeFailing(Refusal::closed);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  drain(context);
  ASSERT_TRUE(caller->done());
  const auto& result = caller->value();
  EXPECT_TRUE(!result ? result.error() == Refusal::closed : *result % 2 == 0);
}

}  // namespace
}  // namespace qv::concurrency
