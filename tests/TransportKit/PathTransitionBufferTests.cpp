// Holding frames while the path is down: pass-through, the byte limit, the grace period and observers.
#include <gtest/gtest.h>

#include "support/QuicLoopback.h"
#include "TransportKit/PathTransitionBuffer.h"

namespace qv::transport {
namespace {

using State = PathTransitionBuffer::State;

class Downstream final : public FrameWriting {
 public:
  Async<SendResult> write(wire::Frame frame, std::uint64_t channelID) override {
    std::vector<FrameWrite> writes;
    writes.push_back(FrameWrite{std::move(frame), channelID});
    return write(std::move(writes));
  }
  Async<SendResult> write(std::vector<FrameWrite> writes) override {
    std::lock_guard lock(mutex);
    std::vector<std::uint64_t> ids;
    for (const auto& write : writes) ids.push_back(write.channelID);
    batches.push_back(ids);
    if (failing) co_return std::unexpected(failure(TransportErrorCase::sendFailed{}));
    co_return SendResult();
  }
  std::mutex mutex;
  std::vector<std::vector<std::uint64_t>> batches;
  bool failing = false;
};

wire::Frame eventFrameOf(std::size_t payload) {
  return wire::Frame::make(wire::MessageKind::event, wire::FrameFlags(), 0, std::uint16_t{1},
                           qv::Bytes(std::vector<std::uint8_t>(payload)));
}

class PathTransitionBufferTest : public ::testing::Test {
 protected:
  std::shared_ptr<PathTransitionBuffer> make(std::int64_t limit, std::chrono::nanoseconds grace) {
    return PathTransitionBuffer::make(background.executor(), downstream, limit, grace);
  }
  qv::testing::BackgroundContext background;
  std::shared_ptr<Downstream> downstream = std::make_shared<Downstream>();
};

TEST_F(PathTransitionBufferTest, OpenPassesWritesAndTheirErrorsThrough) {
  auto buffer = make(1024, std::chrono::seconds(5));
  downstream->failing = true;
  auto result = background.await(buffer->write(eventFrameOf(10), 3));
  EXPECT_EQ(result.error(), failure(TransportErrorCase::sendFailed{}));
  EXPECT_EQ(background.await(buffer->bufferedByteCount()), 0);
  EXPECT_TRUE(background.await(buffer->write(std::vector<FrameWrite>{})).has_value());
}

TEST_F(PathTransitionBufferTest, HoldsUpToTheByteLimitThenLosesThePath) {
  auto buffer = make(524288, std::chrono::seconds(5));
  background.await(buffer->beginTransition());
  background.await(buffer->beginTransition());
  // Empty payloads count 18 bytes; fill exactly to the limit.
  EXPECT_TRUE(background.await(buffer->write(eventFrameOf(0), 1)).has_value());
  EXPECT_EQ(background.await(buffer->bufferedByteCount()), 18);
  EXPECT_TRUE(background.await(buffer->write(eventFrameOf(524288 - 18 - 18), 2)).has_value());
  EXPECT_EQ(background.await(buffer->bufferedByteCount()), 524288);
  auto over = background.await(buffer->write(eventFrameOf(1), 3));
  EXPECT_EQ(over.error(), failure(TransportErrorCase::pathLost{}));
  EXPECT_EQ(background.await(buffer->currentState()), State::lost);
  EXPECT_EQ(background.await(buffer->bufferedByteCount()), 0);
  EXPECT_EQ(background.await(buffer->write(eventFrameOf(1), 3)).error(), failure(TransportErrorCase::pathLost{}));
  EXPECT_TRUE(background.await(buffer->write(std::vector<FrameWrite>{})).has_value());
  background.await(buffer->endTransition());
  EXPECT_EQ(background.await(buffer->currentState()), State::lost);
  EXPECT_TRUE(downstream->batches.empty());
}

TEST_F(PathTransitionBufferTest, EndingInTimeFlushesTheHeldFramesAsOneList) {
  auto buffer = make(4096, std::chrono::milliseconds(200));
  auto states = background.await(buffer->states());
  background.await(buffer->beginTransition());
  background.await(buffer->write(eventFrameOf(1), 1));
  background.await(buffer->write(eventFrameOf(1), 2));
  background.await(buffer->endTransition());
  {
    std::lock_guard lock(downstream->mutex);
    EXPECT_EQ(downstream->batches, (std::vector<std::vector<std::uint64_t>>{{1, 2}}));
  }
  std::vector<State> seen;
  for (int index = 0; index < 3; ++index) seen.push_back(*background.await(states.next()));
  EXPECT_EQ(seen, (std::vector<State>{State::open, State::buffering, State::open}));
  // The cancelled grace timer changes nothing later: a new interruption still runs its own course.
  background.await(buffer->beginTransition());
  EXPECT_EQ(*background.await(states.next()), State::buffering);
  EXPECT_EQ(*background.await(states.next()), State::lost);
}

TEST_F(PathTransitionBufferTest, AFailedFlushLosesThePath) {
  auto buffer = make(4096, std::chrono::seconds(5));
  background.await(buffer->beginTransition());
  background.await(buffer->write(eventFrameOf(1), 1));
  downstream->failing = true;
  background.await(buffer->endTransition());
  EXPECT_EQ(background.await(buffer->currentState()), State::lost);
  background.await(buffer->expireTransition());
}

}  // namespace
}  // namespace qv::transport
