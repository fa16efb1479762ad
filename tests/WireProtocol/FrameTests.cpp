// Frames: writing, cutting out of a receive buffer in pieces, and the order of header checks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "WireProtocol/Frame.h"

namespace qv::wire {
namespace {

using Buffer = std::vector<std::uint8_t>;
constexpr std::uint32_t limit = 1024;

Buffer header(std::uint8_t version, std::uint8_t kind, std::uint8_t flags, std::uint8_t reserved,
              std::uint32_t payloadLength) {
  Buffer bytes{version, kind, flags, reserved, 0, 0, 0, 0, 0, 0, 0, 7, 0x02, 0x03};
  qv::putBigEndian(bytes, payloadLength);
  return bytes;
}

TEST(FrameTests, HeaderIsWrittenBigEndianWithAZeroReservedByte) {
  const Frame frame = Frame::make(MessageKind::streamItem, FrameFlags::binary | FrameFlags::compressed,
                                  0x0102030405060708, MessageType::terminalOutput, qv::Bytes{0xAA, 0xBB});
  const Buffer expected{1, 3, 0x05, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0x02, 0x04, 0, 0, 0, 2, 0xAA, 0xBB};
  EXPECT_EQ(frame.encoded().data, expected);
  EXPECT_EQ(frame.header.frameLength(), 20);
  EXPECT_TRUE(frame.header.isBinary());
  EXPECT_TRUE(frame.header.isCompressed());
}

TEST(FrameTests, LengthFieldIsWrittenAsStoredNotRecomputed) {
  FrameHeader lying{1, MessageKind::request, FrameFlags(), 1, 1, 5};
  const Frame frame{lying, qv::Bytes{1}};
  const qv::Bytes bytes = frame.encoded();
  ASSERT_EQ(bytes.size(), 19u);
  EXPECT_EQ(qv::getBigEndian<std::uint32_t>(bytes, 14), 5u);
}

TEST(FrameTests, FramesCutInArbitraryPiecesReadBackEqual) {
  std::mt19937 random(42);
  std::vector<Frame> sent;
  Buffer stream;
  for (int index = 0; index < 40; ++index) {
    Buffer payload(random() % 300);
    for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
    const auto kind = allMessageKinds[random() % allMessageKinds.size()];
    sent.push_back(Frame::make(kind, FrameFlags(static_cast<std::uint8_t>(random() % 8)), random(),
                               static_cast<std::uint16_t>(random()), qv::Bytes(payload)));
    const qv::Bytes encoded = sent.back().encoded();
    stream.insert(stream.end(), encoded.begin(), encoded.end());
  }

  std::vector<Frame> received;
  Buffer receiveBuffer;
  std::size_t position = 0;
  while (position < stream.size()) {
    const std::size_t piece = std::min<std::size_t>(1 + random() % 50, stream.size() - position);
    receiveBuffer.insert(receiveBuffer.end(), stream.begin() + position, stream.begin() + position + piece);
    position += piece;
    while (true) {
      auto extracted = Frame::extract(receiveBuffer, limit);
      ASSERT_TRUE(extracted.has_value());
      if (!*extracted) break;
      EXPECT_EQ((*extracted)->consumed, static_cast<std::size_t>((*extracted)->frame.header.frameLength()));
      received.push_back(std::move((*extracted)->frame));
      receiveBuffer.erase(receiveBuffer.begin(), receiveBuffer.begin() + static_cast<long>((*extracted)->consumed));
    }
  }
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(receiveBuffer.empty());
}

TEST(FrameTests, OneAndAHalfFramesGiveTheFirstAndThenWait) {
  const qv::Bytes first = Frame::make(MessageKind::response, FrameFlags(), 9, MessageType::welcome, qv::Bytes{1, 2, 3}).encoded();
  const qv::Bytes second = Frame::make(MessageKind::event, FrameFlags(), 0, MessageType::event, qv::Bytes{4, 5, 6, 7}).encoded();
  Buffer buffer(first.begin(), first.end());
  buffer.insert(buffer.end(), second.begin(), second.begin() + 11);

  auto extracted = Frame::extract(buffer, limit);
  ASSERT_TRUE(extracted && *extracted);
  EXPECT_EQ((*extracted)->consumed, first.size());
  EXPECT_EQ((*extracted)->frame.payload, (qv::Bytes{1, 2, 3}));
  auto rest = Frame::extract(std::span(buffer).subspan(first.size()), limit);
  ASSERT_TRUE(rest.has_value());
  EXPECT_FALSE(rest->has_value());
}

TEST(FrameTests, EmptyPayloadFrameOccupiesEighteenBytes) {
  const Buffer bytes = header(1, 8, 0, 0, 0);
  auto extracted = Frame::extract(bytes, limit);
  ASSERT_TRUE(extracted && *extracted);
  EXPECT_EQ((*extracted)->consumed, 18u);
  EXPECT_TRUE((*extracted)->frame.payload.empty());
  EXPECT_EQ((*extracted)->frame.header.kind, MessageKind::ping);
  EXPECT_EQ((*extracted)->frame.header.requestID, 7u);
  EXPECT_EQ((*extracted)->frame.header.messageType, 0x0203);
}

TEST(FrameTests, HeaderFaultsAreReportedInCheckOrder) {
  using namespace FrameDecodingErrorCase;
  struct Case {
    const char* name;
    Buffer bytes;
    FrameDecodingError expected;
  };
  const std::vector<Case> cases{
      {"version before kind", header(2, 0, 0, 0, 0), unsupportedVersion{2}},
      {"kind 0", header(1, 0, 0, 0, 0), unknownKind{0}},
      {"kind 9", header(1, 9, 0, 0, 0), unknownKind{9}},
      {"flags before reserved", header(1, 1, 0xFF, 1, 0), unknownFlags{255}},
      {"flags 8", header(1, 1, 8, 0, 0), unknownFlags{8}},
      {"reserved before length", header(1, 1, 0, 1, limit + 1), reservedNotZero{1}},
      {"one byte over the limit, no payload yet", header(1, 1, 0, 0, limit + 1), frameTooLarge{limit + 1, limit}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(FrameHeader::decode(test.bytes, limit), std::unexpected(test.expected));
    EXPECT_EQ(Frame::extract(test.bytes, limit), std::unexpected(test.expected));
  }
}

TEST(FrameTests, SeventeenBytesAreIncompleteAndTheExtractorWaits) {
  Buffer bytes = header(1, 1, 0, 0, 0);
  bytes.pop_back();
  EXPECT_EQ(FrameHeader::decode(bytes, limit), std::unexpected(FrameDecodingError(FrameDecodingErrorCase::incomplete{18, 17})));
  auto extracted = Frame::extract(bytes, limit);
  ASSERT_TRUE(extracted.has_value());
  EXPECT_FALSE(extracted->has_value());
}

TEST(FrameTests, PayloadLengthEqualToTheLimitIsAccepted) {
  auto decoded = FrameHeader::decode(header(1, 1, 0, 0, limit), limit);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->payloadLength, limit);
}

TEST(FrameTests, SliceStartingInsideALargerBufferDecodesTheSame) {
  const qv::Bytes frame = Frame::make(MessageKind::request, FrameFlags(), 3, MessageType::hello, qv::Bytes{9}).encoded();
  Buffer larger{0xEE, 0xEE, 0xEE};
  larger.insert(larger.end(), frame.begin(), frame.end());
  auto fromSlice = Frame::extract(std::span(larger).subspan(3), limit);
  auto fromStart = Frame::extract(frame, limit);
  ASSERT_TRUE(fromSlice && *fromSlice);
  EXPECT_EQ(fromSlice, fromStart);
}

TEST(FrameTests, KindsAndTheirWireBytes) {
  for (std::size_t index = 0; index < allMessageKinds.size(); ++index) {
    EXPECT_EQ(rawValue(allMessageKinds[index]), index + 1);
    EXPECT_EQ(messageKindFromRaw(static_cast<std::uint8_t>(index + 1)), allMessageKinds[index]);
  }
  EXPECT_EQ(messageKindFromRaw(0), std::nullopt);
  EXPECT_EQ(messageKindFromRaw(9), std::nullopt);
  std::vector<MessageKind> ending;
  for (MessageKind kind : allMessageKinds)
    if (endsRequest(kind)) ending.push_back(kind);
  EXPECT_EQ(ending, (std::vector{MessageKind::response, MessageKind::streamEnd, MessageKind::error}));
}

}  // namespace
}  // namespace qv::wire
