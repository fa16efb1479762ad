// The send rotation's order and batches, and the scheduler's answers to its senders.
#include <gtest/gtest.h>

#include <string>

#include "support/QuicLoopback.h"
#include "TransportKit/SendScheduler.h"

namespace qv::transport {
namespace {

struct Item {
  ChannelPurpose purpose;
  std::int64_t payload = 0;
};

using Rotation = SendRotation<Item>;

std::string takeOrder(Rotation& rotation, int count) {
  std::string order;
  for (int index = 0; index < count; ++index) {
    auto item = rotation.dequeue();
    if (!item) break;
    order += "cisb"[ordinal(item->purpose)];
  }
  return order;
}

void fill(Rotation& rotation, ChannelPurpose purpose, int count) {
  for (int index = 0; index < count; ++index) rotation.enqueue(Item{purpose}, purpose);
}

TEST(SendSchedulerTests, RotationSharesTheLinkByQuanta) {
  Rotation rotation(SendPriorities::standard());
  fill(rotation, ChannelPurpose::interactive, 1000);
  fill(rotation, ChannelPurpose::streaming, 1000);
  fill(rotation, ChannelPurpose::bulk, 1000);
  EXPECT_EQ(takeOrder(rotation, 40), std::string(8, 'i') + "sss" + "bb" + std::string(8, 'i') + "ssssss" + "b" +
                                         std::string(12, 'i'));

  Rotation counted(SendPriorities::standard());
  fill(counted, ChannelPurpose::interactive, 2000);
  fill(counted, ChannelPurpose::streaming, 2000);
  fill(counted, ChannelPurpose::bulk, 2000);
  std::map<char, int> shares;
  for (char purpose : takeOrder(counted, 1200)) ++shares[purpose];
  EXPECT_EQ(shares['i'], 800);
  EXPECT_EQ(shares['s'], 300);
  EXPECT_EQ(shares['b'], 100);
}

TEST(SendSchedulerTests, RotationCases) {
  struct Case {
    const char* name;
    int interactive, streaming, bulk;
    std::string expected;
  };
  const Case cases[] = {
      {"bulk alone uses the whole link", 0, 0, 5, "bbbbb"},
      {"no streaming", 100, 0, 100, std::string(8, 'i') + "bb" + std::string(16, 'i') + "bb"},
  };
  for (const auto& test : cases) {
    Rotation rotation(SendPriorities::standard());
    fill(rotation, ChannelPurpose::interactive, test.interactive);
    fill(rotation, ChannelPurpose::streaming, test.streaming);
    fill(rotation, ChannelPurpose::bulk, test.bulk);
    EXPECT_EQ(takeOrder(rotation, static_cast<int>(test.expected.size())), test.expected) << test.name;
  }
}

TEST(SendSchedulerTests, ControlGoesNextWhateverIsBeingServed) {
  Rotation rotation(SendPriorities::standard());
  fill(rotation, ChannelPurpose::interactive, 10);
  EXPECT_EQ(takeOrder(rotation, 3), "iii");
  rotation.enqueue(Item{ChannelPurpose::control}, ChannelPurpose::control);
  EXPECT_EQ(takeOrder(rotation, 2), "ci");
}

TEST(SendSchedulerTests, AMissingQuantumIsOne) {
  SendPriorities priorities({{ChannelPurpose::interactive, 2}, {ChannelPurpose::bulk, 2}});
  EXPECT_EQ(priorities.quantumOf(ChannelPurpose::streaming), 1);
  Rotation rotation(priorities);
  fill(rotation, ChannelPurpose::interactive, 10);
  fill(rotation, ChannelPurpose::streaming, 10);
  fill(rotation, ChannelPurpose::bulk, 10);
  // A new cycle starts at the cursor, so the purpose that ended the last cycle goes on first.
  EXPECT_EQ(takeOrder(rotation, 10), "iisbbbbiis");
}

TEST(SendSchedulerTests, BatchesCloseOnceTheyReach16KiB) {
  Rotation rotation(SendPriorities::standard());
  for (int index = 0; index < 20; ++index) rotation.enqueue(Item{ChannelPurpose::bulk, 1000}, ChannelPurpose::bulk);
  auto sizeOf = [](const Item& item) { return item.payload; };
  EXPECT_EQ(rotation.nextBatch(sizeOf).size(), 16u);
  EXPECT_EQ(rotation.nextBatch(sizeOf).size(), 4u);
  EXPECT_TRUE(rotation.nextBatch(sizeOf).empty());
  rotation.enqueue(Item{ChannelPurpose::bulk, 100000}, ChannelPurpose::bulk);
  rotation.enqueue(Item{ChannelPurpose::bulk, 10}, ChannelPurpose::bulk);
  EXPECT_EQ(rotation.nextBatch(sizeOf).size(), 1u);
}

// A sink that records batches and can be told to fail or to hold a write until released.
class RecordingWriter final : public FrameWriting {
 public:
  Async<SendResult> write(wire::Frame frame, std::uint64_t channelID) override {
    std::vector<FrameWrite> writes;
    writes.push_back(FrameWrite{std::move(frame), channelID});
    return write(std::move(writes));
  }
  Async<SendResult> write(std::vector<FrameWrite> writes) override {
    std::lock_guard lock(mutex);
    batches.push_back(writes.size());
    if (failNext) {
      failNext = false;
      co_return std::unexpected(failure(TransportErrorCase::pathLost{}));
    }
    co_return SendResult();
  }

  std::mutex mutex;
  std::vector<std::size_t> batches;
  bool failNext = false;
};

wire::Frame frameOf(std::size_t size) {
  return wire::Frame::make(wire::MessageKind::event, wire::FrameFlags(), 0, std::uint16_t{1},
                           qv::Bytes(std::vector<std::uint8_t>(size)));
}

TEST(SendSchedulerTests, SendersHearTheirBatchResultAndClosedAfterClose) {
  qv::testing::BackgroundContext background;
  auto writer = std::make_shared<RecordingWriter>();
  writer->failNext = true;
  auto scheduler = SendScheduler::make(background.executor(), writer, SendPriorities::standard());
  auto failed = background.await(scheduler->send(frameOf(10), 1, ChannelPurpose::bulk));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), failure(TransportErrorCase::pathLost{}));
  EXPECT_TRUE(background.await(scheduler->send(frameOf(10), 1, ChannelPurpose::bulk)).has_value());

  background.await(scheduler->close());
  auto afterClose = background.await(scheduler->send(frameOf(10), 1, ChannelPurpose::control));
  EXPECT_EQ(afterClose.error(), failure(TransportErrorCase::closed{}));
  std::lock_guard lock(writer->mutex);
  EXPECT_EQ(writer->batches, (std::vector<std::size_t>{1, 1}));
}

// Frames queued together are written in batches like any others: each frame hears its own batch's
// outcome, so a failed write fails exactly the frames it held, and the rest keep their order.
TEST(SendSchedulerTests, FramesQueuedTogetherHearTheirOwnBatchesOutcome) {
  qv::testing::BackgroundContext background;
  auto writer = std::make_shared<RecordingWriter>();
  writer->failNext = true;
  auto scheduler = SendScheduler::make(background.executor(), writer, SendPriorities::standard());
  // 3000-byte payloads: five fill a batch (5 × 3026 = 15130, the sixth crosses 16384).
  std::vector<wire::Frame> frames;
  for (int index = 0; index < 14; ++index) frames.push_back(frameOf(3000));
  auto results = background.await(scheduler->sendAll(std::move(frames), 1, ChannelPurpose::bulk));
  ASSERT_EQ(results.size(), 14u);
  for (std::size_t index = 0; index < results.size(); ++index)
    EXPECT_EQ(results[index].has_value(), index >= 6) << "frame " << index;
  EXPECT_TRUE(background.await(scheduler->sendAll({}, 1, ChannelPurpose::bulk)).empty());
  {
    std::lock_guard lock(writer->mutex);
    EXPECT_EQ(writer->batches, (std::vector<std::size_t>{6, 6, 2}));
  }
  background.await(scheduler->close());
  auto closed = background.await(scheduler->sendAll({frameOf(1), frameOf(2)}, 1, ChannelPurpose::bulk));
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[1].error(), failure(TransportErrorCase::closed{}));
}

}  // namespace
}  // namespace qv::transport
