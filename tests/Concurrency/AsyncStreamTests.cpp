// AsyncStream: yield results per buffering policy, ending from either side, the termination hook.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Concurrency/AsyncStream.h"
#include "support/Harness.h"

namespace qv::concurrency {
namespace {

using testing::drain;
using testing::runToEnd;
using testing::start;

using Stream = AsyncStream<int>;
using yield_result::Dropped;
using yield_result::Enqueued;
using yield_result::Terminated;

constexpr std::int64_t unlimited = std::numeric_limits<std::int64_t>::max();

template <class S>
std::vector<int> drainValues(asio::io_context& context, S& stream) {
  std::vector<int> values;
  while (auto value = runToEnd(context, stream.next())) values.push_back(*value);
  return values;
}

struct BufferingCase {
  std::string name;
  BufferingPolicy policy;
  std::vector<YieldResult<int>> results;  // of yielding 1, 2, 3 with nobody reading
  std::vector<int> read;                  // what the consumer then reads, after finish()
};

TEST(AsyncStream, BufferingPoliciesDecideWhatAFullBufferKeeps) {
  const std::vector<BufferingCase> cases = {
      {"unbounded", BufferingPolicy::unbounded(), {Enqueued{unlimited}, Enqueued{unlimited}, Enqueued{unlimited}}, {1, 2, 3}},
      {"newest 2", BufferingPolicy::bufferingNewest(2), {Enqueued{1}, Enqueued{0}, Dropped<int>{1}}, {2, 3}},
      {"oldest 2", BufferingPolicy::bufferingOldest(2), {Enqueued{1}, Enqueued{0}, Dropped<int>{3}}, {1, 2}},
      {"newest 0", BufferingPolicy::bufferingNewest(0), {Dropped<int>{1}, Dropped<int>{2}, Dropped<int>{3}}, {}},
      {"oldest 0", BufferingPolicy::bufferingOldest(0), {Dropped<int>{1}, Dropped<int>{2}, Dropped<int>{3}}, {}},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.name);
    asio::io_context context;
    auto [stream, continuation] = Stream::makeStream(example.policy);
    std::vector<YieldResult<int>> results;
    for (int value : {1, 2, 3}) results.push_back(continuation.yield(value));
    continuation.finish();
    EXPECT_EQ(results, example.results);
    EXPECT_EQ(drainValues(context, stream), example.read);
  }
}

TEST(AsyncStream, AWaitingConsumerTakesTheValueDirectlyEvenWithNoRoom) {
  asio::io_context context;
  auto [stream, continuation] = Stream::makeStream(BufferingPolicy::bufferingNewest(0));
  auto reading = start(context, stream.next());
  drain(context);
  EXPECT_EQ(continuation.yield(5), YieldResult<int>(Enqueued{0}));
  drain(context);
  ASSERT_TRUE(reading->done());
  EXPECT_EQ(reading->value(), 5);
}

TEST(AsyncStream, FinishDeliversTheBufferThenEndsAndRunsTheHookOnce) {
  asio::io_context context;
  auto [stream, continuation] = Stream::makeStream();
  std::vector<StreamTermination> terminations;
  continuation.onTermination([&](StreamTermination reason) { terminations.push_back(reason); });
  continuation.yield(1);
  continuation.yield(2);
  continuation.finish();
  continuation.finish();
  EXPECT_EQ(continuation.yield(3), YieldResult<int>(Terminated{}));
  EXPECT_EQ(drainValues(context, stream), (std::vector<int>{1, 2}));
  EXPECT_EQ(runToEnd(context, stream.next()), std::nullopt);
  EXPECT_EQ(terminations, std::vector<StreamTermination>{StreamTermination::finished});
}

TEST(AsyncStream, FinishReleasesAWaitingConsumer) {
  asio::io_context context;
  auto [stream, continuation] = Stream::makeStream();
  auto reading = start(context, stream.next());
  drain(context);
  EXPECT_FALSE(reading->done());
  continuation.finish();
  drain(context);
  ASSERT_TRUE(reading->done());
  EXPECT_EQ(reading->value(), std::nullopt);
}

TEST(AsyncStream, ConsumerThatStopsEarlyEndsTheStreamAsCancelledExactlyOnce) {
  asio::io_context context;
  auto made = Stream::makeStream();
  auto continuation = made.second;
  std::vector<StreamTermination> terminations;
  continuation.onTermination([&](StreamTermination reason) { terminations.push_back(reason); });
  {
    Stream consumer = std::move(made.first);
    continuation.yield(1);
    EXPECT_EQ(runToEnd(context, consumer.next()), 1);
  }
  EXPECT_EQ(terminations, std::vector<StreamTermination>{StreamTermination::cancelled});
  EXPECT_EQ(continuation.yield(2), YieldResult<int>(Terminated{}));
  continuation.finish();
  EXPECT_EQ(terminations.size(), 1u);

  // A hook set after the end learns at once how the stream ended.
  std::optional<StreamTermination> late;
  continuation.onTermination([&](StreamTermination reason) { late = reason; });
  EXPECT_EQ(late, StreamTermination::cancelled);
}

TEST(AsyncStream, StopRequestFromAnotherThreadCancelsAWaitingNext) {
  asio::io_context context;
  auto [stream, continuation] = Stream::makeStream();
  std::atomic<int> hookRuns = 0;
  continuation.onTermination([&](StreamTermination reason) {
    if (reason == StreamTermination::cancelled) ++hookRuns;
  });
  CancelSource source;
  auto reading = start(context, stream.next(source.get_token()));
  drain(context);
  std::thread canceller([&] { source.request_stop(); });
  canceller.join();
  context.restart();
  while (!reading->done()) context.run_one();
  EXPECT_EQ(reading->value(), std::nullopt);
  EXPECT_EQ(hookRuns.load(), 1);
  EXPECT_EQ(continuation.yield(1), YieldResult<int>(Terminated{}));
}

TEST(AsyncStream, DroppingEveryContinuationEndsTheStream) {
  asio::io_context context;
  auto made = Stream::makeStream();
  Stream stream = std::move(made.first);
  std::optional<StreamTermination> reason;
  {
    auto continuation = std::move(made.second);
    continuation.onTermination([&](StreamTermination r) { reason = r; });
    auto copy = continuation;
    copy.yield(1);
  }
  EXPECT_EQ(reason, StreamTermination::finished);
  EXPECT_EQ(drainValues(context, stream), std::vector<int>{1});
}

enum class Broken { connectionLost };

TEST(AsyncStream, FailureArrivesOnceAfterTheBufferedValues) {
  asio::io_context context;
  auto [stream, continuation] = AsyncStream<int, Broken>::makeStream();
  continuation.yield(1);
  continuation.finish(Broken::connectionLost);
  continuation.finish();

  using Result = AsyncStream<int, Broken>::NextResult;
  EXPECT_EQ(runToEnd(context, stream.next()), Result(1));
  EXPECT_EQ(runToEnd(context, stream.next()), Result(std::unexpected(Broken::connectionLost)));
  EXPECT_EQ(runToEnd(context, stream.next()), Result(std::nullopt));
}

TEST(AsyncStream, ProducersOnManyThreadsReachOneConsumer) {
  asio::thread_pool pool(2);
  auto [stream, continuation] = Stream::makeStream();
  constexpr int producers = 4;
  constexpr int perProducer = 500;
  std::atomic<long> sum = 0;
  std::atomic<int> count = 0;
  auto consume = [&sum, &count, &stream]() -> Async<void> {
    while (auto value = co_await stream.next()) {
      sum += *value;
      ++count;
    }
  };
  asio::co_spawn(pool, consume, [](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
  });
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([continuation, p] {
      for (int i = 1; i <= perProducer; ++i) continuation.yield(p * perProducer + i);
    });
  }
  for (auto& thread : threads) thread.join();
  continuation.finish();
  pool.join();
  constexpr long total = producers * perProducer;
  EXPECT_EQ(count.load(), total);
  EXPECT_EQ(sum.load(), total * (total + 1) / 2);
}

TEST(AsyncStream, TryNextTakesWhatIsBufferedAndNeverWaits) {
  asio::io_context context;
  auto [stream, continuation] = Stream::makeStream();
  EXPECT_EQ(stream.tryNext(), std::nullopt);
  continuation.yield(1);
  auto waiting = start(context, continuation.drained());
  drain(context);
  EXPECT_FALSE(waiting->done());
  EXPECT_EQ(stream.tryNext(), std::optional<std::optional<int>>(1));
  drain(context);
  EXPECT_TRUE(waiting->done());  // taking the last value releases a producer waiting for room
  EXPECT_EQ(stream.tryNext(), std::nullopt);
  continuation.yield(2);
  continuation.finish();
  EXPECT_EQ(stream.tryNext(), std::optional<std::optional<int>>(2));
  EXPECT_EQ(stream.tryNext(), std::make_optional(std::optional<int>()));  // the end, at once
}

TEST(AsyncStream, AProducerWaitingForTheConsumerResumesOnceEverythingWasTaken) {
  asio::io_context context;
  {
    auto [stream, continuation] = Stream::makeStream();
    continuation.yield(1);
    continuation.yield(2);
    auto waiting = start(context, continuation.drained());
    drain(context);
    EXPECT_FALSE(waiting->done());
    EXPECT_EQ(runToEnd(context, stream.next()), 1);
    drain(context);
    EXPECT_FALSE(waiting->done());
    EXPECT_EQ(runToEnd(context, stream.next()), 2);
    drain(context);
    EXPECT_TRUE(waiting->done());
    // Nothing pending: no wait at all.
    auto immediate = start(context, continuation.drained());
    drain(context);
    EXPECT_TRUE(immediate->done());
  }
  // The consumer going away, or the producer's token, releases the wait too.
  for (const bool byToken : {false, true}) {
    SCOPED_TRACE(byToken ? "token" : "consumer");
    auto [stream, continuation] = Stream::makeStream();
    std::optional<Stream> consumer(std::move(stream));
    continuation.yield(1);
    CancelSource source;
    auto waiting = start(context, continuation.drained(source.get_token()));
    drain(context);
    EXPECT_FALSE(waiting->done());
    if (byToken) {
      source.request_stop();
    } else {
      consumer.reset();
    }
    drain(context);
    EXPECT_TRUE(waiting->done());
  }
}

}  // namespace
}  // namespace qv::concurrency
