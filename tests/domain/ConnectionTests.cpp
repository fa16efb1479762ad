// Protocol versions and the vocabulary of a connection.
#include <gtest/gtest.h>

#include <chrono>

#include "domain/ConnectionFailure.h"
#include "domain/ProtocolVersion.h"

namespace qv::domain {
namespace {

TEST(ProtocolVersion, OrdersMajorThenMinorAsNumbers) {
  EXPECT_LT((ProtocolVersion{1, 9}), (ProtocolVersion{1, 10}));
  EXPECT_LT((ProtocolVersion{1, 85}), (ProtocolVersion{2, 0}));
  EXPECT_LT((ProtocolVersion{1, 65535}), (ProtocolVersion{2, 0}));
  EXPECT_FALSE((ProtocolVersion{1, 85}) < (ProtocolVersion{1, 85}));
  EXPECT_EQ(ProtocolVersion::current, (ProtocolVersion{1, 85}));
  EXPECT_EQ(ProtocolVersion::current.text(), "1.85");
  EXPECT_EQ((ProtocolVersion{0, 0}).text(), "0.0");
  EXPECT_EQ((ProtocolVersion{65535, 65535}).text(), "65535.65535");
}

TEST(ProtocolVersion, CompatibleWhenMajorsMatch) {
  EXPECT_TRUE((ProtocolVersion{1, 0}).isCompatible(ProtocolVersion::current));
  EXPECT_FALSE((ProtocolVersion{2, 0}).isCompatible(ProtocolVersion::current));
}

TEST(ConnectionFailure, ComparesPayloads) {
  using namespace ConnectionFailureCase;
  const ConnectionFailure agentOlder = incompatibleProtocol{{1, 85}, {2, 0}};
  const ConnectionFailure clientOlder = incompatibleProtocol{{2, 0}, {1, 85}};
  EXPECT_NE(agentOlder, clientOlder);
  EXPECT_EQ(agentOlder, (ConnectionFailure{incompatibleProtocol{{1, 85}, {2, 0}}}));

  using namespace ConnectionPhaseCase;
  EXPECT_NE(ConnectionPhase{connecting{1}}, ConnectionPhase{connecting{2}});
  EXPECT_NE(ConnectionPhase{failed{agentBusy{}}}, ConnectionPhase{failed{agentAsleep{}}});
}

TEST(ConnectionState, OnlyTheConnectedPhaseIsConnected) {
  EXPECT_FALSE(ConnectionState::initial.isConnected());
  EXPECT_FALSE(ConnectionState::initial.path);
  const ConnectionState reconnecting{ConnectionPhaseCase::reconnecting{std::chrono::seconds(2)}, NetworkPath::relay,
                                     std::chrono::milliseconds(40), ProtocolVersion::current};
  EXPECT_FALSE(reconnecting.isConnected());
  EXPECT_TRUE((ConnectionState{ConnectionPhaseCase::connected{}, std::nullopt, std::nullopt, std::nullopt}.isConnected()));
}

}  // namespace
}  // namespace qv::domain
