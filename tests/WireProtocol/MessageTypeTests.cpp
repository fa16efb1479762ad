// Message numbers: their domains, the raw-byte set and the JSON form.
#include <gtest/gtest.h>

#include <set>

#include "core/Coder.h"
#include "WireProtocol/MessageType.h"

namespace qv::wire {
namespace {

TEST(MessageTypeTests, DomainOfEdgeNumbers) {
  const std::vector<std::pair<std::uint16_t, std::optional<ServiceDomain>>> cases{
      {0x0000, std::nullopt},
      {0x0001, ServiceDomain::control},
      {0x001B, ServiceDomain::control},
      {0x00FF, ServiceDomain::control},
      {0x0100, ServiceDomain::workspace},
      {0x020E, ServiceDomain::terminal},
      {0x030F, ServiceDomain::files},
      {0x0310, ServiceDomain::transfer},
      {0x031F, ServiceDomain::transfer},
      {0x0320, std::nullopt},
      {0x03FF, std::nullopt},
      {0x0900, ServiceDomain::continuousDelivery},
      {0x0BFF, ServiceDomain::databases},
      {0x0C00, std::nullopt},
      {0xFF01, std::nullopt},
      {0xFFFF, std::nullopt},
  };
  for (const auto& [number, domain] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(MessageType{number}.domain(), domain);
  }
}

TEST(MessageTypeTests, EveryNamedNumberIsDistinctAndHasADomain) {
  EXPECT_EQ(namedMessageTypes.size(), 136u);
  std::set<std::uint16_t> numbers;
  for (const NamedMessageType& named : namedMessageTypes) {
    SCOPED_TRACE(named.name);
    EXPECT_TRUE(numbers.insert(named.type.rawValue).second);
    EXPECT_TRUE(named.type.domain().has_value());
  }
}

TEST(MessageTypeTests, ExactlySixNamedNumbersCarryRawBytes) {
  std::set<std::uint16_t> binary;
  for (const NamedMessageType& named : namedMessageTypes)
    if (isBinaryPayloadType(named.type)) binary.insert(named.type.rawValue);
  EXPECT_EQ(binary, (std::set<std::uint16_t>{0x0203, 0x0204, 0x020B, 0x0312, 0x0606, 0x0A02}));
  EXPECT_FALSE(isBinaryPayloadType(MessageType::resizeTerminal));
  EXPECT_FALSE(isBinaryPayloadType(MessageType::previewTunnelWindow));
}

TEST(MessageTypeTests, JsonFormIsTheBareNumber) {
  EXPECT_EQ(MessageType{0x0203}, MessageType::terminalInput);
  EXPECT_EQ(qv::encodeText(MessageType::terminalInput), "515");
  EXPECT_EQ(qv::decodeText<MessageType>("65535"), MessageType{0xFFFF});
  EXPECT_FALSE(qv::decodeText<MessageType>("65536").has_value());
  EXPECT_FALSE(qv::decodeText<MessageType>("-1").has_value());
  EXPECT_FALSE(qv::decodeText<MessageType>("\"515\"").has_value());
}

}  // namespace
}  // namespace qv::wire
