// The pinned parameters: the values a peer relies on, identity checks and the leaf key reader.
#include <gtest/gtest.h>

#include "support/TestCertificates.h"
#include "TransportKit/PinnedQuic.h"

namespace qv::transport {
namespace {

using qv::testing::makeTestIdentity;
using qv::testing::TestKeyKind;

TEST(PinnedQuicTests, PinnedValuesArePinned) {
  EXPECT_EQ(PinnedQUIC::alpn, "quorvantel/1");
  EXPECT_EQ(PinnedQUIC::idleTimeout, std::chrono::seconds(120));
  EXPECT_EQ(PinnedQUIC::relayMaxUDPPayloadSize, 1200u);
}

TEST(PinnedQuicTests, ParametersCarryTheIdentityAndTheDecision) {
  auto agent = makeTestIdentity(TestKeyKind::p256, "agent");
  auto listener = PinnedQUIC::listenerParameters(agent.identity, [](std::span<const std::uint8_t>) { return true; });
  ASSERT_TRUE(listener.has_value());
  EXPECT_EQ(listener->idleTimeout, std::chrono::milliseconds(120000));
  EXPECT_TRUE(listener->decide(agent.publicKey.span()));

  auto client = PinnedQUIC::clientParameters(agent.identity, agent.publicKey);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->alpn, std::vector<std::string>{"quorvantel/1"});
  EXPECT_EQ(client->maxUdpPayloadSize, std::nullopt);
  EXPECT_EQ(PinnedQUIC::clientParameters(agent.identity, agent.publicKey, 1200)->maxUdpPayloadSize, 1200u);
}

TEST(PinnedQuicTests, AnIdentityTheStackCannotUseIsRejected) {
  auto broken = std::make_shared<quic::TlsIdentity>();
  broken->certificateDer = qv::Bytes{1, 2, 3};
  EXPECT_EQ(PinnedQUIC::listenerParameters(broken, {}).error(), PinnedQuicError::identityRejected);
  EXPECT_EQ(PinnedQUIC::clientParameters(nullptr, {}).error(), PinnedQuicError::identityRejected);
}

TEST(PinnedQuicTests, TestLeavesOfOtherKeysYieldNoKey) {
  auto p256 = makeTestIdentity(TestKeyKind::p256, "leaf");
  ASSERT_EQ(p256.publicKey.size(), 65u);
  EXPECT_EQ(p256.publicKey[0], 0x04);
  EXPECT_TRUE(makeTestIdentity(TestKeyKind::rsa, "rsa").publicKey.empty());
  EXPECT_TRUE(makeTestIdentity(TestKeyKind::p384, "p384").publicKey.empty());
}

}  // namespace
}  // namespace qv::transport
