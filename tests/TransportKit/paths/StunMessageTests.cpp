// The binding request's bytes and every rule of reading a success response.
#include <gtest/gtest.h>

#include "TransportKit/paths/StunMessage.h"

namespace qv::transport {
namespace {

qv::Bytes transaction() {
  qv::Bytes id;
  for (std::uint8_t index = 0; index < 12; ++index) id.data.push_back(index);
  return id;
}

// A success response for `id` with the given attribute bytes and, unless given, their length.
qv::Bytes response(std::vector<std::uint8_t> attributes, std::optional<std::uint16_t> length = std::nullopt,
                   std::uint16_t type = 0x0101, const qv::Bytes& id = transaction()) {
  const auto size = length.value_or(static_cast<std::uint16_t>(attributes.size()));
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
                                  static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size),
                                  0x21, 0x12, 0xA4, 0x42};
  bytes.insert(bytes.end(), id.data.begin(), id.data.end());
  bytes.insert(bytes.end(), attributes.begin(), attributes.end());
  return qv::Bytes(std::move(bytes));
}

const std::vector<std::uint8_t> mapped192{0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xA1, 0x47, 0xE1, 0x12, 0xA6, 0x43};

TEST(StunMessage, TheRequestBytes) {
  const auto request = StunMessage::encodeRequest(transaction());
  ASSERT_EQ(request.size(), 128u);
  std::vector<std::uint8_t> expected{0x00, 0x01, 0x00, 0x6C, 0x21, 0x12, 0xA4, 0x42};
  const auto id = transaction();
  expected.insert(expected.end(), id.data.begin(), id.data.end());
  expected.insert(expected.end(), {0x00, 0x26, 0x00, 0x68});
  expected.resize(128, 0);
  EXPECT_EQ(request.data, expected);
  EXPECT_NE(StunMessage::makeRequest().second, StunMessage::makeRequest().second);
}

TEST(StunMessage, ReadsTheMappedAndOtherAddresses) {
  auto attributes = mapped192;
  // OTHER-ADDRESS 127.0.0.2:3479 without XOR, then an unknown attribute of 3 bytes with its filler.
  attributes.insert(attributes.end(), {0x80, 0x2C, 0x00, 0x08, 0x00, 0x01, 0x0D, 0x97, 127, 0, 0, 2,
                                       0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0});
  EXPECT_EQ(StunMessage::parse(response(attributes), transaction()),
            StunMessage::Parsed(StunMessage::Reflection{{"192.0.2.1", 32853}, ReflectedEndpoint{"127.0.0.2", 3479}}));
  // A later attribute running past the end stops the walk and keeps what was read.
  auto overrun = mapped192;
  overrun.insert(overrun.end(), {0x80, 0x22, 0x00, 0x40, 0, 0, 0, 0});
  EXPECT_EQ(std::get<StunMessage::Reflection>(StunMessage::parse(response(overrun), transaction())).mapped.port,
            32853);
}

TEST(StunMessage, Refusals) {
  auto twice = mapped192;
  twice.insert(twice.end(), {0x00, 0x20, 0x00, 0x08, 0x00, 0x03, 0xA1, 0x47, 0xE1, 0x12, 0xA6, 0x43});
  auto otherId = transaction();
  otherId.data[11] = 0xFF;
  using enum StunMessage::Failure;
  struct Case {
    const char* name;
    qv::Bytes datagram;
    StunMessage::Failure failure;
  };
  const Case cases[] = {
      {"19 bytes", qv::Bytes(std::vector<std::uint8_t>(19)), notStun},
      {"2049 bytes", response(std::vector<std::uint8_t>(2029), 2028), notStun},
      {"error response", response(mapped192, std::nullopt, 0x0111), notStun},
      {"length 6", response(mapped192, 6), notStun},
      {"length past the datagram", response({0, 0, 0, 0, 0, 0, 0, 0}, 12), notStun},
      {"another transaction", response(mapped192, std::nullopt, 0x0101, otherId), transactionMismatch},
      {"only MAPPED-ADDRESS", response({0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 1, 2, 3, 4}), noMappedAddress},
      {"second mapped address unreadable", response(twice), noMappedAddress},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(StunMessage::parse(each.datagram, transaction()), StunMessage::Parsed(each.failure));
  }
  auto wrongCookie = response(mapped192);
  wrongCookie.data[4] = 0x22;
  EXPECT_EQ(StunMessage::parse(wrongCookie, transaction()), StunMessage::Parsed(notStun));
}

}  // namespace
}  // namespace qv::transport
