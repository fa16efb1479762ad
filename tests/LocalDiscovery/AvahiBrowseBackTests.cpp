// The agent's service published through a private avahi-daemon and browsed back with the browser.
#include <gtest/gtest.h>

#include <cstdlib>

#include "LocalDiscovery/BonjourDiscovery.h"
#include "support/QuicLoopback.h"
#include "support/TestCertificates.h"

namespace qv::discovery {
namespace {

TEST(AvahiBrowseBackTests, PublishedAgentIsBrowsedAndResolved) {
  if (!std::getenv("QV_PRIVATE_AVAHI")) GTEST_SKIP() << "no private avahi-daemon (needs root and namespaces)";
  qv::testing::BackgroundContext background;
  auto identity = qv::testing::makeTestIdentity(qv::testing::TestKeyKind::p256, "agent");
  transport::quic::ListenerConfig parameters;
  parameters.identity = identity.identity;
  parameters.decide = [](std::span<const std::uint8_t>) { return false; };

  ServicePublisher publisher(background.executor(), "Test Desk", domain::DeviceID("agent-1"), std::string("Desk Pro"));
  auto port = background.await(publisher.publish(parameters));
  ASSERT_TRUE(port.has_value());
  EXPECT_NE(*port, 0);

  ServiceBrowser browser(background.executor());
  auto agents = browser.agents();
  std::optional<DiscoveredAgent> found;
  while (!found) {
    auto list = background.await(agents.next(), std::chrono::seconds(20));
    ASSERT_TRUE(list.has_value());
    for (const auto& agent : *list)
      if (agent.name == "Test Desk") found = agent;
  }
  EXPECT_EQ(found->deviceID, domain::DeviceID("agent-1"));
  EXPECT_EQ(found->hardwareModel, "Desk Pro");
  EXPECT_EQ(found->endpoint.port, *port);
  EXPECT_FALSE(found->endpoint.address.empty());
  browser.stop();
  publisher.stop();
}

TEST(AvahiBrowseBackTests, PublishingWithoutADaemonStillListens) {
  if (std::getenv("QV_PRIVATE_AVAHI")) GTEST_SKIP() << "a daemon runs here";
  qv::testing::BackgroundContext background;
  auto identity = qv::testing::makeTestIdentity(qv::testing::TestKeyKind::p256, "agent");
  transport::quic::ListenerConfig parameters;
  parameters.identity = identity.identity;
  ServicePublisher publisher(background.executor(), "Test Desk", domain::DeviceID("agent-1"), std::nullopt);
  auto port = background.await(publisher.publish(parameters));
  ASSERT_TRUE(port.has_value());
  publisher.stop();
}

// A search dropped by its consumer is stopped on the executor; a browser ended at that moment takes its
// session away first, and the stop must find nothing left to reach for.
TEST(AvahiBrowseBackTests, BrowsersEndedAsTheirSearchesAreDroppedLeaveNothingBehind) {
  qv::testing::BackgroundContext background;
  for (int round = 0; round < 200; ++round) {
    auto browser = std::make_unique<ServiceBrowser>(background.executor());
    { auto agents = browser->agents(); }
    browser.reset();
  }
  // Every posted stop has run once a later task on the same threads has.
  EXPECT_TRUE(background.await([]() -> concurrency::Async<bool> { co_return true; }()));
}

}  // namespace
}  // namespace qv::discovery
