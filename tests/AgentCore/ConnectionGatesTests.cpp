// The gates' decisions and the handshake's plan for a Hello.
#include <gtest/gtest.h>

#include <cmath>

#include "AgentCore/ConnectionGates.h"
#include "core/Coder.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {
namespace {

using wire::Frame;
using wire::MessageType;

TEST(ConnectionGates, OnlyRequestsAndConfirmationsArePairingMessages) {
  EXPECT_TRUE(ConnectionGates::isPairingMessage(MessageType::pairingRequest));
  EXPECT_TRUE(ConnectionGates::isPairingMessage(MessageType::pairingConfirmation));
  EXPECT_FALSE(ConnectionGates::isPairingMessage(MessageType::pairingChallenge));
  EXPECT_FALSE(ConnectionGates::isPairingMessage(MessageType::pairingOutcome));
}

TEST(ConnectionGates, RefusalsCarryTheirCodesAndRetryability) {
  EXPECT_EQ(*qv::encodeText(ConnectionGates::busyRefusal(3), qv::CodingContext::wire()),
            R"({"code":"AGENT_BUSY","domain":"connection","retryable":true,"details":{"limit":3}})");
  EXPECT_EQ(*qv::encodeText(ConnectionGates::locationRefusal(), qv::CodingContext::wire()),
            R"({"code":"LOCATION_REQUIRED","domain":"connection","retryable":true})");
  EXPECT_EQ(*qv::encodeText(ConnectionGates::delegationRefusal("ACCESS_REVOKED"), qv::CodingContext::wire()),
            R"({"code":"ACCESS_REVOKED","domain":"connection","retryable":false})");
}

TEST(ConnectionGates, OnlyWellFormedLocationsAreStated) {
  const double nan = std::nan("");
  struct Case {
    std::optional<wire::WireDeviceLocation> location;
    bool stated;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {wire::WireDeviceLocation{-90, 180, std::nullopt, std::nullopt}, true},
      {wire::WireDeviceLocation{91, 0, std::nullopt, std::nullopt}, false},
      {wire::WireDeviceLocation{0, -180.5, std::nullopt, std::nullopt}, false},
      {wire::WireDeviceLocation{0, 0, -1.0, std::nullopt}, false},
      {wire::WireDeviceLocation{nan, 0, std::nullopt, std::nullopt}, false},
      {wire::WireDeviceLocation{52.5, 13.4, 12.0, std::nullopt}, true},
  };
  for (const auto& c : cases) {
    wire::Hello hello;
    hello.location = c.location;
    EXPECT_EQ(ConnectionGates::statedLocation(hello).has_value(), c.stated)
        << (c.location ? c.location->latitude : 0) << "," << (c.location ? c.location->longitude : 0);
  }
}

Frame helloFrame(std::string payload) {
  return Frame::make(wire::MessageKind::request, wire::FrameFlags(), 12, MessageType::hello, qv::Bytes::fromText(payload));
}

std::string helloText(const std::string& versions, const std::string& capabilities) {
  return R"({"supportedVersions":)" + versions +
         R"(,"device":{"deviceID":"D","kind":"iPhone","displayName":"P","appVersion":"2"},"requestedCapabilities":)" +
         capabilities + R"(,"limits":{"maxPayloadLength":4194304,"streamWindowSize":16,"idleTimeoutSeconds":300}})";
}

TEST(HandshakePlan, AWelcomeGreetsAndIsFollowedByTheEndpoints) {
  wire::AgentGreeting greeting;
  greeting.agent = wire::DeviceDescriptor{"AGENT", "mac", "Desk", "0.1", std::nullopt};
  greeting.grantedCapabilities = domain::CapabilitySet::all;
  auto plan = planHandshake(helloFrame(helloText(R"([{"major":1,"minor":90},{"major":2,"minor":0}])",
                                                 R"(["wire.compression"])")),
                            greeting, domain::RendezvousEndpoints{});
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->greets);
  EXPECT_TRUE(plan->compresses);
  EXPECT_EQ(plan->reply.header.messageType, MessageType::welcome.rawValue);
  EXPECT_EQ(plan->reply.header.requestID, 12u);
  auto welcome = wire::WireCodec().decode<wire::Welcome>(plan->reply.payload);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(welcome->chosenVersion, (wire::WireProtocolVersion{1, 85}));
  EXPECT_EQ(welcome->limits, (wire::ProtocolLimits{4194304, 16, 90}));
  ASSERT_TRUE(plan->endpointsEvent);
  EXPECT_EQ(plan->endpointsEvent->header.messageType, MessageType::rendezvousEndpointsChanged.rawValue);
  EXPECT_EQ(plan->endpointsEvent->header.requestID, 0u);
  EXPECT_EQ(plan->endpointsEvent->payload.asText(), R"({"endpoints":{"entries":[]}})");
}

TEST(HandshakePlan, IncompatibleAndUnreadableHellosGreetNobody) {
  auto incompatible = planHandshake(helloFrame(helloText(R"([{"major":2,"minor":0}])", "[]")), {}, {});
  ASSERT_TRUE(incompatible);
  EXPECT_FALSE(incompatible->greets);
  EXPECT_EQ(incompatible->reply.header.messageType, MessageType::incompatible.rawValue);
  EXPECT_FALSE(incompatible->endpointsEvent);

  auto unreadable = planHandshake(helloFrame("not a hello"), {}, {});
  ASSERT_TRUE(unreadable);
  EXPECT_FALSE(unreadable->greets);
  EXPECT_FALSE(unreadable->compresses);
  EXPECT_EQ(unreadable->reply.header.kind, wire::MessageKind::error);
  EXPECT_EQ(unreadable->reply.header.messageType, MessageType::hello.rawValue);
  EXPECT_EQ(unreadable->reply.header.requestID, 12u);
  EXPECT_EQ(unreadable->reply.payload.asText(), R"({"code":"MALFORMED_MESSAGE","domain":"protocol","retryable":false})");
}

}  // namespace
}  // namespace qv::agent
