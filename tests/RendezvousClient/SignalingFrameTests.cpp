// Signalling frames: header layout, the order in which a malformed header is judged, and cutting frames
// out of a growing buffer.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "RendezvousClient/SignalingFrame.h"

namespace qv::rendezvous {
namespace {

using Buffer = std::vector<std::uint8_t>;

// A header with the given fields and `present` payload bytes of the announced length.
Buffer header(std::uint8_t version, std::uint8_t code, std::uint8_t flags, std::uint8_t reserved,
              std::uint32_t transaction, std::uint32_t length, std::size_t present = 0) {
  Buffer bytes{version, code, flags, reserved};
  qv::putBigEndian(bytes, transaction);
  qv::putBigEndian(bytes, length);
  bytes.resize(bytes.size() + present, 'x');
  return bytes;
}

TEST(SignalingFrame, PingEncodesToTheKnownBytes) {
  const SignalingFrame ping{1, SignalingOperation::ping, false, 5, qv::Bytes::fromText("{}")};
  EXPECT_EQ(ping.encoded(),
            (qv::Bytes{0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x7B, 0x7D}));
}

TEST(SignalingFrame, OperationsTravelByWireCodeNotDeclarationOrder) {
  for (const auto& [operation, code] : {std::pair{SignalingOperation::error, 15},
                                        {SignalingOperation::relayReserve, 16},
                                        {SignalingOperation::prove, 18},
                                        {SignalingOperation::registration, 3}}) {
    const SignalingFrame frame{1, operation, true, 9, {}};
    const auto bytes = frame.encoded();
    EXPECT_EQ(bytes[1], code);
    const auto decoded = SignalingFrame::decode(bytes, 16384);
    ASSERT_TRUE(decoded && *decoded);
    EXPECT_EQ((*decoded)->frame, frame);
    EXPECT_EQ((*decoded)->consumed, 12);
  }
  for (const int code : {0, 14, 20, 255})
    EXPECT_FALSE(signalingOperation(static_cast<std::uint8_t>(code))) << code;
}

TEST(SignalingFrame, MalformedHeadersAreJudgedInOrder) {
  struct Case {
    const char* name;
    Buffer bytes;
    SignalingFrameError error;
  };
  const std::vector<Case> cases{
      {"version", header(7, 10, 0, 0, 1, 0), frame_error::UnsupportedVersion{7}},
      {"flags 2", header(1, 99, 2, 0, 42, 0), frame_error::ReservedBitsSet{42}},
      {"reserved byte", header(1, 10, 0, 1, 43, 0), frame_error::ReservedBitsSet{43}},
      {"one byte over the limit", header(1, 10, 0, 0, 1, 16373), frame_error::PayloadTooLarge{16373, 16384}},
      {"size before operation", header(1, 14, 0, 0, 1, 0xFFFFFFFF),
       frame_error::PayloadTooLarge{0xFFFFFFFF, 16384}},
      {"operation 14, payload missing", header(1, 14, 0, 0, 3, 100), frame_error::UnknownOperation{14, 3}},
      {"operation 0", header(1, 0, 0, 0, 4, 0), frame_error::UnknownOperation{0, 4}},
      {"operation 20", header(1, 20, 1, 0, 5, 0), frame_error::UnknownOperation{20, 5}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const auto decoded = SignalingFrame::decode(item.bytes, 16384);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), item.error);
  }
}

TEST(SignalingFrame, NothingIsJudgedBeforeTwelveBytes) {
  auto bytes = header(7, 10, 0, 0, 1, 0);
  bytes.pop_back();
  const auto partial = SignalingFrame::decode(bytes, 16384);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(*partial);
  bytes.push_back(0);
  EXPECT_EQ(SignalingFrame::decode(bytes, 16384).error(),
            SignalingFrameError(frame_error::UnsupportedVersion{7}));
}

TEST(SignalingFrame, AFrameOfExactlyTheLimitIsTakenOnceComplete) {
  auto bytes = header(1, 9, 0, 0, 2, 16372, 16371);
  const auto partial = SignalingFrame::decode(bytes, 16384);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(*partial);
  bytes.push_back('x');
  const auto whole = SignalingFrame::decode(bytes, 16384);
  ASSERT_TRUE(whole && *whole);
  EXPECT_EQ((*whole)->consumed, 16384);
  EXPECT_EQ((*whole)->frame.payload.size(), 16372u);
}

TEST(SignalingFrame, BackToBackFramesAreCutOneAtATime) {
  const SignalingFrame first{1, SignalingOperation::deliver, false, 0, qv::Bytes::fromText("{\"a\":1}")};
  const SignalingFrame second{1, SignalingOperation::pong, true, 7, {}};
  Buffer stream = first.encoded().data;
  const auto tail = second.encoded();
  stream.insert(stream.end(), tail.begin(), tail.end());
  const auto one = SignalingFrame::decode(stream, 16384);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->frame, first);
  EXPECT_EQ((*one)->consumed, 19);
  const auto two = SignalingFrame::decode(std::span(stream).subspan(19), 16384);
  ASSERT_TRUE(two && *two);
  EXPECT_EQ((*two)->frame, second);
  EXPECT_TRUE((*two)->frame.isResponse);
  EXPECT_EQ((*two)->consumed, 12);
}

}  // namespace
}  // namespace qv::rendezvous
