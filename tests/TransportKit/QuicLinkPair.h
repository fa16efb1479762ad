// Two network links over real loopback QUIC: the device's, which opens the connection (and its stream),
// and the agent's, accepted by a listener that lets only the device's key in.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TransportKit/NetworkLink.h"
#include "support/QuicLoopback.h"
#include "support/TestCertificates.h"

namespace qv::transport::testing {

struct QuicLinkPair {
  std::shared_ptr<quic::QuicListener> listener;
  std::shared_ptr<NetworkLink> deviceLink;
  std::shared_ptr<NetworkLink> agentLink;
};

// Both links started; the agent's still names its peer "pending". Fails the test when either does not start.
inline QuicLinkPair connectLinks(qv::testing::BackgroundContext& background, const std::string& host) {
  using namespace qv::testing;
  const auto agent = makeTestIdentity(TestKeyKind::p256, "agent");
  const auto device = makeTestIdentity(TestKeyKind::p256, "device");
  QuicLinkPair pair;
  quic::ListenerConfig config;
  config.identity = agent.identity;
  config.decide = [key = device.publicKey](std::span<const std::uint8_t> offered) {
    return qv::Bytes(offered) == key;
  };
  pair.listener = *quic::QuicListener::make(background.executor(), config);
  auto accepted = pair.listener->connections();
  quic::ClientConfig clientConfig;
  clientConfig.identity = device.identity;
  clientConfig.pinnedAgentKey = agent.publicKey;
  auto clientConnection =
      quic::makeClientConnection(background.executor(), host, pair.listener->port(), clientConfig);
  pair.deviceLink = NetworkLink::make(background.executor(), clientConnection, domain::DeviceID("agent"), {},
                                      true, domain::NetworkPath::localNetwork, SendPriorities::standard());
  EXPECT_TRUE(background.await(pair.deviceLink->start(NetworkLink::connectDeadline)).has_value());
  auto serverConnection = *background.await(accepted.next());
  pair.agentLink = NetworkLink::make(background.executor(), serverConnection, domain::DeviceID("pending"), {},
                                     false, domain::NetworkPath::localNetwork, SendPriorities::standard());
  EXPECT_TRUE(background.await(pair.agentLink->start(NetworkLink::connectDeadline)).has_value());
  return pair;
}

}  // namespace qv::transport::testing
