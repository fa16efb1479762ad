// MySQL packets and payloads: the receive buffer and the payload fields read and written.
#include "DatabaseService/mysql/MySQLPackets.h"

#include <gtest/gtest.h>

#include "DatabaseService/MySQLTestSupport.h"

namespace qv::databases {
namespace {

namespace Value = domain::DatabaseValueCase;
namespace Failure = MySQLHandshakeFailureCase;

using test::bytesOf;
using test::joined;

TEST(MySQLPacketsTest, TheBufferCutsPacketsAsTheyArrive) {
  MySQLPacketBuffer buffer;
  const auto first = MySQLPacketBuffer::frame(bytesOf("abc").span(), 1);
  EXPECT_EQ(first, (qv::Bytes{3, 0, 0, 1, 'a', 'b', 'c'}));
  for (std::size_t index = 0; index + 1 < first.data.size(); ++index) {
    buffer.append(std::span(first.data).subspan(index, 1));
    EXPECT_EQ(*buffer.nextPacket(), std::nullopt);
  }
  buffer.append(std::span(first.data).last(1));
  buffer.append(joined({MySQLPacketBuffer::frame({}, 2), MySQLPacketBuffer::frame(bytesOf("z").span(), 3)}).span());
  EXPECT_EQ(*buffer.nextPacket(), (MySQLPacket{1, bytesOf("abc")}));
  EXPECT_EQ(*buffer.nextPacket(), (MySQLPacket{2, {}}));
  EXPECT_EQ(*buffer.nextPacket(), (MySQLPacket{3, bytesOf("z")}));
  EXPECT_EQ(buffer.storedBytes(), 0u);

  MySQLPacketBuffer large;
  large.append(std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0});
  EXPECT_EQ(*large.nextPacket(), std::nullopt);
  MySQLPacketBuffer split;
  split.append(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0});
  EXPECT_EQ(split.nextPacket().error(), (MySQLPacketTooLarge{0xFFFFFF}));
  MySQLPacketBuffer small(10);
  small.append(std::vector<std::uint8_t>{11, 0, 0, 0});
  EXPECT_EQ(small.nextPacket().error(), (MySQLPacketTooLarge{11}));
}

TEST(MySQLPacketsTest, TheConsumedPrefixGoesOnlyPastItsThreshold) {
  MySQLPacketBuffer buffer;
  const auto packet = MySQLPacketBuffer::frame(std::vector<std::uint8_t>(996, 7), 0);
  std::vector<std::uint8_t> all;
  for (int count = 0; count < 200; ++count) all.insert(all.end(), packet.data.begin(), packet.data.end());
  buffer.append(all);
  for (int count = 0; count < 65; ++count) ASSERT_TRUE(*buffer.nextPacket());
  EXPECT_EQ(buffer.start(), 65'000u);
  for (int count = 0; count < 35; ++count) ASSERT_TRUE(*buffer.nextPacket());
  // Past 65,536 and exactly half: kept.
  EXPECT_EQ(buffer.start(), 100'000u);
  EXPECT_EQ(buffer.storedBytes(), 200'000u);
  ASSERT_TRUE(*buffer.nextPacket());
  EXPECT_EQ(buffer.start(), 0u);
  EXPECT_EQ(buffer.storedBytes(), 99'000u);
}

TEST(MySQLPacketsTest, PayloadFieldsReadAndWrite) {
  const struct {
    std::uint64_t value;
    qv::Bytes encoded;
  } integers[] = {{250, {250}},
                  {251, {0xFC, 251, 0}},
                  {0xFFFF, {0xFC, 0xFF, 0xFF}},
                  {0x10000, {0xFD, 0, 0, 1}},
                  {0x1000000, {0xFE, 0, 0, 0, 1, 0, 0, 0, 0}}};
  for (const auto& c : integers) {
    qv::Bytes out;
    MySQLPayload::appendLengthEncodedInteger(c.value, out);
    EXPECT_EQ(out, c.encoded);
    MySQLPayloadReader reader(out.span());
    EXPECT_EQ(reader.lengthEncodedInteger(), c.value);
    EXPECT_EQ(reader.remaining(), 0u);
  }
  for (const qv::Bytes& refused : {qv::Bytes{0xFB}, qv::Bytes{0xFF}, qv::Bytes{}, qv::Bytes{0xFD, 1, 2}}) {
    MySQLPayloadReader reader(refused.span());
    EXPECT_EQ(reader.lengthEncodedInteger(), std::nullopt);
  }
  const qv::Bytes fields{2, 'h', 'i', 5, 'x', 'y', 0, 'a', 0x78, 0x56, 0x34, 0x12};
  MySQLPayloadReader reader(fields.span());
  EXPECT_EQ(qv::Bytes(*reader.lengthEncodedBytes()), bytesOf("hi"));
  const qv::Bytes shortOfItsLength{9, 'a'};
  EXPECT_EQ(MySQLPayloadReader(shortOfItsLength.span()).lengthEncodedBytes(), std::nullopt);
  MySQLPayloadReader strings(fields.span(), 4);
  EXPECT_EQ(strings.nulTerminatedString(), "xy");
  EXPECT_EQ(strings.bytes(1)->front(), 'a');
  EXPECT_EQ(strings.uint32(), 0x12345678u);
  EXPECT_EQ(strings.nulTerminatedString(), std::nullopt);
  EXPECT_EQ(MySQLPayload::xorBytes(qv::Bytes{1, 2, 3}.span(), qv::Bytes{3, 3}.span()), (qv::Bytes{2, 1}));
}

}  // namespace
}  // namespace qv::databases
