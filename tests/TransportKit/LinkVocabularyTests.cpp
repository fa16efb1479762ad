// Channel identifiers, routes and the transport error: the numbers and texts a peer relies on.
#include <gtest/gtest.h>

#include "TransportKit/LinkVocabulary.h"

namespace qv::transport {
namespace {

TEST(LinkVocabularyTests, ChannelIdentifiersFollowTheWireLayout) {
  struct Case {
    std::uint64_t sequence;
    ChannelPurpose purpose;
    bool initiator;
    std::uint64_t identifier;
  };
  const Case cases[] = {
      {0, ChannelPurpose::control, true, 1},    {0, ChannelPurpose::bulk, false, 6},
      {1, ChannelPurpose::interactive, false, 10}, {1, ChannelPurpose::bulk, false, 14},
      {0, ChannelPurpose::streaming, true, 5},  {(1ull << 60), ChannelPurpose::streaming, false, (1ull << 63) + 4},
  };
  for (const auto& test : cases) {
    const std::uint64_t identifier = ChannelIdentifier::make(test.sequence, test.purpose, test.initiator);
    EXPECT_EQ(identifier, test.identifier);
    EXPECT_EQ(ChannelIdentifier::purposeOf(identifier), test.purpose);
    EXPECT_EQ(ChannelIdentifier::isInitiator(identifier), test.initiator);
  }
}

TEST(LinkVocabularyTests, PurposesCarryTheirPriorityAndBackPressure) {
  EXPECT_EQ(priority(ChannelPurpose::control), 3);
  EXPECT_EQ(priority(ChannelPurpose::bulk), 0);
  EXPECT_FALSE(requiresBackpressure(ChannelPurpose::interactive));
  EXPECT_TRUE(requiresBackpressure(ChannelPurpose::streaming));
  EXPECT_EQ(qv::rawValue(ChannelPurpose::streaming), "streaming");
}

TEST(LinkVocabularyTests, RouteCarrierParsesOnlyItsExactTexts) {
  EXPECT_EQ(qv::fromRaw<LinkRoute::Carrier>("stream"), LinkRoute::Carrier::stream);
  EXPECT_EQ(qv::fromRaw<LinkRoute::Carrier>("datagrams"), LinkRoute::Carrier::datagrams);
  EXPECT_EQ(qv::fromRaw<LinkRoute::Carrier>("Stream"), std::nullopt);
  EXPECT_EQ(qv::rawValue(AddressFamily::ipv6), "ipv6");
}

TEST(LinkVocabularyTests, RoutesAndErrorsCompareFieldByField) {
  EXPECT_EQ((LinkRoute{LinkRoute::Carrier::stream, std::nullopt}), (LinkRoute{LinkRoute::Carrier::stream, std::nullopt}));
  EXPECT_NE((LinkRoute{LinkRoute::Carrier::stream, std::nullopt}),
            (LinkRoute{LinkRoute::Carrier::stream, AddressFamily::ipv4}));
  EXPECT_NE(LinkRoute{}, (LinkRoute{std::nullopt, AddressFamily::ipv4}));
  EXPECT_NE(TransportError(TransportErrorCase::frameTooLarge{10, 4}), TransportError(TransportErrorCase::frameTooLarge{11, 4}));
  EXPECT_EQ(TransportError(TransportErrorCase::closed{}), TransportError(TransportErrorCase::closed{}));
}

}  // namespace
}  // namespace qv::transport
