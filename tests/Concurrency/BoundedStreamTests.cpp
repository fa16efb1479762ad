// BoundedStream: back-pressure, drop-oldest, finishing with waiters on either side, cancellation.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "Concurrency/BoundedStream.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

using testing::drain;
using testing::runToEnd;
using testing::start;
using Bounded = BoundedStream<int>;
using SendFailure = Bounded::SendFailure;
using SendResult = std::expected<void, SendFailure>;

const SendResult sent;

TEST(BoundedStream, FullBufferHoldsTheProducerUntilAConsumerMakesRoom) {
  asio::io_context context;
  auto stream = Bounded::make(context.get_executor(), 1, Bounded::OverflowPolicy::suspendProducer);
  EXPECT_EQ(runToEnd(context, stream->send(1)), sent);
  EXPECT_TRUE(runToEnd(context, stream->isFull()));

  auto second = start(context, stream->send(2));
  drain(context);
  EXPECT_FALSE(second->done());
  EXPECT_EQ(runToEnd(context, stream->next()), 1);
  drain(context);
  ASSERT_TRUE(second->done());
  EXPECT_EQ(second->value(), sent);
  EXPECT_EQ(runToEnd(context, stream->count()), 1);
  EXPECT_EQ(runToEnd(context, stream->next()), 2);
}

TEST(BoundedStream, DropOldestKeepsTheNewestAndCountsWhatItDiscarded) {
  asio::io_context context;
  auto stream = Bounded::make(context.get_executor(), 2, Bounded::OverflowPolicy::dropOldest);
  for (int value : {1, 2, 3, 4}) EXPECT_EQ(runToEnd(context, stream->send(value)), sent);
  EXPECT_EQ(runToEnd(context, stream->droppedCount()), 2);
  EXPECT_EQ(runToEnd(context, stream->count()), 2);
  EXPECT_TRUE(runToEnd(context, stream->isFull()));
  EXPECT_EQ(runToEnd(context, stream->next()), 3);
  EXPECT_EQ(runToEnd(context, stream->next()), 4);
}

TEST(BoundedStream, FinishDrainsTheBufferThenEndsAndRefusesSends) {
  asio::io_context context;
  auto stream = Bounded::make(context.get_executor(), 4, Bounded::OverflowPolicy::suspendProducer);
  runToEnd(context, stream->send(1));
  runToEnd(context, stream->send(2));
  runToEnd(context, stream->finish());
  runToEnd(context, stream->finish());
  EXPECT_EQ(runToEnd(context, stream->send(3)), std::unexpected(SendFailure::finished));
  EXPECT_EQ(runToEnd(context, stream->next()), 1);
  EXPECT_EQ(runToEnd(context, stream->next()), 2);
  EXPECT_EQ(runToEnd(context, stream->next()), std::nullopt);
  EXPECT_EQ(runToEnd(context, stream->next()), std::nullopt);
}

TEST(BoundedStream, FinishReleasesWaitingProducersAndConsumers) {
  asio::io_context context;
  auto full = Bounded::make(context.get_executor(), 1, Bounded::OverflowPolicy::suspendProducer);
  runToEnd(context, full->send(1));
  auto producerA = start(context, full->send(2));
  auto producerB = start(context, full->send(3));
  auto empty = Bounded::make(context.get_executor(), 1, Bounded::OverflowPolicy::suspendProducer);
  auto consumer = start(context, empty->next());
  drain(context);
  EXPECT_FALSE(producerA->done() || producerB->done() || consumer->done());

  runToEnd(context, full->finish());
  runToEnd(context, empty->finish());
  drain(context);
  EXPECT_EQ(producerA->value(), std::unexpected(SendFailure::finished));
  EXPECT_EQ(producerB->value(), std::unexpected(SendFailure::finished));
  EXPECT_EQ(consumer->value(), std::nullopt);
  EXPECT_EQ(runToEnd(context, full->count()), 1);  // only the value buffered before the end
}

TEST(BoundedStream, CancelledProducerFailsAndLeavesNothingBehind) {
  asio::io_context context;
  auto stream = Bounded::make(context.get_executor(), 1, Bounded::OverflowPolicy::suspendProducer);
  runToEnd(context, stream->send(1));
  CancelSource source;
  auto producer = start(context, stream->send(2, source.get_token()));
  drain(context);
  source.request_stop();
  drain(context);
  ASSERT_TRUE(producer->done());
  EXPECT_EQ(producer->value(), std::unexpected(SendFailure::cancelled));
  EXPECT_EQ(runToEnd(context, stream->next()), 1);
  EXPECT_EQ(runToEnd(context, stream->count()), 0);
}

TEST(BoundedStream, ProducerCancelledAfterTheStreamFinishedReportsFinished) {
  asio::io_context context;
  auto stream = Bounded::make(context.get_executor(), 1, Bounded::OverflowPolicy::suspendProducer);
  runToEnd(context, stream->send(1));
  CancelSource source;
  auto producer = start(context, stream->send(2, source.get_token()));
  drain(context);
  // Both land before the producer runs again: the end wins over the cancellation.
  auto finishing = start(context, stream->finish());
  source.request_stop();
  drain(context);
  EXPECT_EQ(producer->value(), std::unexpected(SendFailure::finished));
}

TEST(BoundedStream, CancelledConsumerGetsNothingAndAGrantedOneKeepsItsValue) {
  asio::io_context context;
  auto stream = Bounded::make(context.get_executor(), 2, Bounded::OverflowPolicy::suspendProducer);
  CancelSource first;
  auto cancelled = start(context, stream->next(first.get_token()));
  drain(context);
  first.request_stop();
  drain(context);
  EXPECT_EQ(cancelled->value(), std::nullopt);

  CancelSource second;
  auto granted = start(context, stream->next(second.get_token()));
  drain(context);
  runToEnd(context, stream->send(7));
  second.request_stop();  // too late: the value was handed over with the send
  drain(context);
  EXPECT_EQ(granted->value(), 7);
  EXPECT_EQ(runToEnd(context, stream->send(8)), sent);  // the stream stayed open
}

TEST(BoundedStream, ValuesStreamEndsWithTheStreamAndItsPumpStopsWhenDropped) {
  asio::io_context context;
  auto stream = Bounded::make(context.get_executor(), 4, Bounded::OverflowPolicy::suspendProducer);
  auto values = stream->values();
  runToEnd(context, stream->send(1));
  runToEnd(context, stream->send(2));
  runToEnd(context, stream->finish());
  EXPECT_EQ(runToEnd(context, values.next()), 1);
  EXPECT_EQ(runToEnd(context, values.next()), 2);
  EXPECT_EQ(runToEnd(context, values.next()), std::nullopt);

  auto open = Bounded::make(context.get_executor(), 4, Bounded::OverflowPolicy::suspendProducer);
  {
    auto dropped = open->values();
    drain(context);  // the pump now waits in next()
  }
  drain(context);  // dropping the reader cancelled the pump
  runToEnd(context, open->send(5));
  EXPECT_EQ(runToEnd(context, open->next()), 5);  // no pump is left to take it
}

// Woken producers race each other for the room one removal makes; the losers must wait again rather than
// overfill the buffer, which the consumers would see in `count`.
TEST(BoundedStream, ProducersAndConsumersOnManyThreadsPassEveryValueOnceWithinCapacity) {
  asio::thread_pool pool(4);
  auto stream = Bounded::make(pool.get_executor(), 3, Bounded::OverflowPolicy::suspendProducer);
  constexpr int producers = 4;
  constexpr int perProducer = 250;
  std::atomic<long> sum = 0;
  std::atomic<int> received = 0;
  std::atomic<int> producing = producers;
  std::atomic<bool> overfilled = false;
  auto rethrow = [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  };
  for (int p = 0; p < producers; ++p) {
    auto produce = [stream, p, &producing]() -> Async<void> {
      for (int i = 1; i <= perProducer; ++i) co_await stream->send(p * perProducer + i);
      if (--producing == 0) co_await stream->finish();
    };
    asio::co_spawn(pool, produce, rethrow);
  }
  for (int c = 0; c < 2; ++c) {
    auto consume = [stream, &sum, &received, &overfilled]() -> Async<void> {
      while (auto value = co_await stream->next()) {
        sum += *value;
        ++received;
        if (co_await stream->count() > 3) overfilled = true;
      }
    };
    asio::co_spawn(pool, consume, rethrow);
  }
  pool.join();
  constexpr long total = producers * perProducer;
  EXPECT_EQ(received.load(), total);
  EXPECT_EQ(sum.load(), total * (total + 1) / 2);
  EXPECT_FALSE(overfilled);
}

}  // namespace
}  // namespace qv::concurrency
