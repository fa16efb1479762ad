// Relay packets and stream frames: the exact bytes, every refusal of the decoder, and deframing a buffer
// that ends inside a frame.
#include <gtest/gtest.h>

#include "TransportKit/paths/RelayPacket.h"

namespace qv::transport {
namespace {

qv::Bytes tokenBytes() {
  qv::Bytes bytes;
  for (std::uint8_t index = 0; index < 16; ++index) bytes.data.push_back(static_cast<std::uint8_t>(0xA0 + index));
  return bytes;
}

qv::Bytes joined(std::vector<std::uint8_t> head, const qv::Bytes& tail) {
  head.insert(head.end(), tail.data.begin(), tail.data.end());
  return qv::Bytes{std::move(head)};
}

TEST(RelayPacket, EncodesTheExactBytesAndDecodesThemBack) {
  const auto token = *RelayToken::make(tokenBytes());
  const RelayPacket bind = relay_packet::Bind{token};
  const RelayPacket occupied = relay_packet::BindResult{token, RelayBindCode::occupied};
  EXPECT_EQ(RelayFraming::encode(bind), joined({0x00, 0x52, 0x44, 0x56, 1, 1, 0, 0}, tokenBytes()));
  EXPECT_EQ(RelayFraming::encode(occupied), joined({0x00, 0x52, 0x44, 0x56, 1, 2, 2, 0}, tokenBytes()));
  EXPECT_EQ(RelayFraming::decode(RelayFraming::encode(bind)), bind);
  EXPECT_EQ(RelayFraming::decode(RelayFraming::encode(occupied)), occupied);
  EXPECT_FALSE(RelayToken::make(qv::Bytes(std::vector<std::uint8_t>(15))));
  EXPECT_FALSE(RelayToken::make(qv::Bytes(std::vector<std::uint8_t>(17))));
  EXPECT_EQ(relayBindCode(2), RelayBindCode::occupied);
  EXPECT_FALSE(relayBindCode(3));
}

TEST(RelayPacket, DecodesOnlyWellFormedPackets) {
  const auto valid = RelayFraming::encode(relay_packet::Bind{*RelayToken::make(tokenBytes())});
  struct Case {
    const char* name;
    std::size_t offset;  // the byte changed, or the new length when `resize`
    std::uint8_t value;
    bool resize;
    bool decodes;
  };
  const Case cases[] = {
      {"23 bytes", 23, 0, true, false},     {"25 bytes", 25, 0, true, false},
      {"magic", 1, 0x53, false, false},     {"version 2", 4, 2, false, false},
      {"reserved set", 7, 1, false, false}, {"kind 0", 5, 0, false, false},
      {"kind 3", 5, 3, false, false},       {"bind ignores its code byte", 6, 7, false, true},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto bytes = valid;
    if (each.resize)
      bytes.data.resize(each.offset);
    else
      bytes.data[each.offset] = each.value;
    EXPECT_EQ(RelayFraming::decode(bytes).has_value(), each.decodes);
  }
  auto result = RelayFraming::encode(relay_packet::BindResult{*RelayToken::make(tokenBytes()), RelayBindCode::accepted});
  result.data[6] = 3;
  EXPECT_FALSE(RelayFraming::decode(result));
}

TEST(RelayFraming, FramesAndDeframes) {
  EXPECT_EQ(RelayFraming::frame(qv::Bytes{}), (qv::Bytes{0, 0}));
  const auto largest = RelayFraming::frame(qv::Bytes(std::vector<std::uint8_t>(65535, 7)));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->data[0], 0xFF);
  EXPECT_EQ(largest->data[1], 0xFF);
  EXPECT_FALSE(RelayFraming::frame(qv::Bytes(std::vector<std::uint8_t>(65536))));

  struct Case {
    std::vector<std::uint8_t> buffer;
    std::vector<qv::Bytes> datagrams;
    std::vector<std::uint8_t> left;
  };
  const Case cases[] = {
      {{0, 1, 0x41, 0, 2, 0x42}, {qv::Bytes{0x41}}, {0, 2, 0x42}},
      {{0}, {}, {0}},
      {{0, 0}, {qv::Bytes{}}, {}},
      {{0, 1, 0x41, 0, 0, 0, 1, 0x43}, {qv::Bytes{0x41}, qv::Bytes{}, qv::Bytes{0x43}}, {}},
  };
  for (const auto& each : cases) {
    auto buffer = each.buffer;
    EXPECT_EQ(RelayFraming::deframe(buffer), each.datagrams);
    EXPECT_EQ(buffer, each.left);
  }
}

}  // namespace
}  // namespace qv::transport
