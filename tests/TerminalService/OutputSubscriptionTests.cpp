// A paced subscriber's keyframes: the opening one, and the one that stands in for output it fell behind on.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "TerminalService/OutputSubscription.h"
#include "platform/logging/Logger.h"
#include "support/Harness.h"

namespace qv::terminal {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
using domain::TerminalOutputChunk;

const domain::TerminalSessionID session{qv::Uuid::random()};

TerminalOutputChunk chunkOf(std::uint64_t sequence, std::size_t bytes) {
  return TerminalOutputChunk{session, sequence, Bytes::fromText(std::string(bytes, 'x')), false, false};
}

// A settled window of 1000 bytes with 100 of them free: less than any live output the tests queue.
class NarrowWindow final : public contracts::DeliveryPacing {
 public:
  Async<contracts::DeliveryRoom> room(std::int64_t, concurrency::CancelToken) override {
    co_return contracts::DeliveryRoom{100, 1000, true};
  }
};

class OutputSubscriptionTest : public ::testing::Test {
 protected:
  std::shared_ptr<OutputSubscription> subscribe(OutputSubscription::OpeningProducer opening) {
    OutputSubscription::KeyframeProducer keyframe = []() -> Async<std::optional<TerminalOutputChunk>> {
      co_return chunkOf(9, 2000);
    };
    BacklogReplay empty;
    empty.session = session;
    return concurrency::makeActor<OutputSubscription>(context.get_executor(), std::move(empty), 16,
                                                      std::make_shared<NarrowWindow>(), std::move(keyframe),
                                                      std::move(opening));
  }
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    for (const auto& record : sink->records())
      if (record.category == "terminal") lines.push_back(record.message);
    return lines;
  }
  void TearDown() override { platform::setLogSink(previous); }

  asio::io_context context;
  std::shared_ptr<platform::RecordingLogSink> sink = std::make_shared<platform::RecordingLogSink>();
  std::shared_ptr<platform::LogSink> previous = platform::setLogSink(sink);
};

TEST_F(OutputSubscriptionTest, TheOpeningKeyframeComesFirstAndTheLogGivesItsSizeAndTheHistoryBehindIt) {
  auto subscription = subscribe([]() -> Async<std::optional<OpeningFrame>> {
    co_return OpeningFrame{chunkOf(2, 300), {chunkOf(1, 100), chunkOf(2, 50)}};
  });
  const auto first = runToEnd(context, subscription->next());
  ASSERT_TRUE(first);
  ASSERT_NE(domain::chunk(*first), nullptr);
  EXPECT_EQ(domain::chunk(*first)->bytes.size(), 300U);
  EXPECT_EQ(logged(), std::vector<std::string>{"terminal opening keyframe: 300 bytes, history 150 bytes behind it"});
}

TEST_F(OutputSubscriptionTest, ASubscriberBehindItsQueueSkipsToAKeyframeAndTheLogSaysWhenTheNextMayCome) {
  auto subscription = subscribe(nullptr);
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence)
    ASSERT_TRUE(runToEnd(context, subscription->deliver(domain::TerminalStreamElementCase::output{chunkOf(sequence, 500)})));
  const auto next = runToEnd(context, subscription->next());
  ASSERT_TRUE(next);
  ASSERT_NE(domain::chunk(*next), nullptr);
  EXPECT_EQ(domain::chunk(*next)->sequence, 9U);
  EXPECT_EQ(domain::chunk(*next)->bytes.size(), 2000U);
  // Larger than the window: the next keyframe waits 3 s rather than 1.
  EXPECT_EQ(logged(), std::vector<std::string>{
                          "terminal keyframe 1: 2000 bytes, window 1000, queued 0 bytes, next in 3 s"});
}

}  // namespace
}  // namespace qv::terminal
