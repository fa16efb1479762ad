// Cutting records out of received chunks: partial records, compaction and header faults.
#include <gtest/gtest.h>

#include "TransportKit/InboundFrameBuffer.h"
#include "TransportKit/NetworkLink.h"

namespace qv::transport {
namespace {

using wire::Frame;
using wire::FrameFlags;
using wire::MessageKind;

std::vector<std::uint8_t> record(std::uint64_t channel, std::size_t payloadSize, std::uint8_t fill = 0x5A) {
  Frame frame = Frame::make(MessageKind::request, FrameFlags(), 9, std::uint16_t{0x0300},
                            qv::Bytes(std::vector<std::uint8_t>(payloadSize, fill)));
  return ConnectionWriter::encode({FrameWrite{std::move(frame), channel}}).data;
}

TEST(InboundFrameBufferTests, IncompleteRecordsWaitWithoutConsumingAnything) {
  const auto whole = record(5, 10);
  for (std::size_t size : {std::size_t{0}, std::size_t{8}, std::size_t{9}, std::size_t{25}, whole.size() - 1}) {
    InboundFrameBuffer buffer(1024, 65536);
    buffer.append(std::span(whole.data(), size));
    auto next = buffer.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(next->has_value()) << size;
    EXPECT_EQ(buffer.readOffset(), 0);
  }
}

TEST(InboundFrameBufferTests, RecordsSplitAndJoinedAcrossChunksComeOutWhole) {
  auto bytes = record(5, 10);
  const auto second = record(6, 0);
  const auto third = record(7, 3);
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), third.begin(), third.begin() + 12);
  InboundFrameBuffer buffer(1024, 65536);
  buffer.append(std::span(bytes.data(), 20));
  EXPECT_FALSE(buffer.next()->has_value());
  buffer.append(std::span(bytes.data() + 20, bytes.size() - 20));
  auto first = buffer.next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->channelID, 5u);
  EXPECT_EQ((*first)->frame.payload.size(), 10u);
  auto empty = buffer.next();
  ASSERT_TRUE(empty->has_value());
  EXPECT_EQ((*empty)->channelID, 6u);
  EXPECT_TRUE((*empty)->frame.payload.empty());
  EXPECT_FALSE(buffer.next()->has_value());
  buffer.append(std::span(third.data() + 12, third.size() - 12));
  EXPECT_EQ((*buffer.next())->channelID, 7u);
  EXPECT_EQ(buffer.storedBytes(), 0u);
  EXPECT_EQ(buffer.readOffset(), 0);
}

TEST(InboundFrameBufferTests, PayloadLimitIsCheckedBeforeThePayloadArrives) {
  InboundFrameBuffer exact(100, 65536);
  exact.append(record(1, 100));
  EXPECT_TRUE(exact.next()->has_value());

  auto tooLarge = record(1, 101);
  InboundFrameBuffer buffer(100, 65536);
  buffer.append(std::span(tooLarge.data(), 26));
  auto next = buffer.next();
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error(), wire::FrameDecodingError(wire::FrameDecodingErrorCase::frameTooLarge{101, 100}));
  EXPECT_EQ(buffer.storedBytes(), 26u);
}

TEST(InboundFrameBufferTests, ConsumedBytesAreDiscardedPastTheThreshold) {
  for (auto [consumed, kept] : {std::pair{70000, false}, std::pair{60000, true}}) {
    std::vector<std::uint8_t> bytes = record(1, static_cast<std::size_t>(consumed - 26));
    const auto partial = record(2, 50);
    bytes.insert(bytes.end(), partial.begin(), partial.begin() + 30);
    InboundFrameBuffer buffer(1 << 20, 65536);
    buffer.append(bytes);
    EXPECT_TRUE(buffer.next()->has_value());
    EXPECT_EQ(buffer.readOffset(), kept ? consumed : 0);
    EXPECT_EQ(buffer.storedBytes(), kept ? bytes.size() : 30u);
  }
}

TEST(InboundFrameBufferTests, AllOnesIdentifierIsTheLargestValue) {
  InboundFrameBuffer buffer(1024, 65536);
  buffer.append(record(~0ull, 1));
  EXPECT_EQ((*buffer.next())->channelID, ~0ull);
}

}  // namespace
}  // namespace qv::transport
