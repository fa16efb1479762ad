// The agent core from a device's side: a simulated device against the real listener over loopback QUIC.
#include <gtest/gtest.h>

#include "support/AgentUnderTest.h"
#include "support/DeviceSimulator.h"
#include "WireProtocol/LatencyEcho.h"

namespace qv::agent {
namespace {

using qv::testing::AgentUnderTest;
using qv::testing::DeviceSimulator;
using qv::testing::SimulatedDevice;
using qv::testing::SimulatorError;
using wire::MessageType;

struct EndToEnd : ::testing::Test {
  AgentUnderTest agent;
  qv::testing::SimulatedDevices device;

  std::shared_ptr<DeviceSimulator> connect(const SimulatedDevice& identity, DeviceSimulator::Options options = {}) {
    auto connected = device.connect(identity, options);
    if (!connected) throw std::runtime_error(connected.error().text());
    return *connected;
  }
  std::shared_ptr<DeviceSimulator> greeted(const SimulatedDevice& identity) { return device.greeted(identity); }
};

TEST_F(EndToEnd, HelloIsWelcomedWithTheNegotiatedVersionAndLimitsThenTheEndpoints) {
  auto simulator = connect(agent.pairedDevice());
  qv::testing::HelloOptions options;
  options.limits = wire::ProtocolLimits{65536, 16, 300};
  options.versions = {{1, 200}, {2, 0}};
  auto welcome = device.await(simulator->hello(options));
  ASSERT_TRUE(welcome) << welcome.error().text();
  EXPECT_EQ(welcome->chosenVersion, wire::WireProtocolVersion::from(domain::ProtocolVersion::current));
  EXPECT_EQ(welcome->limits, (wire::ProtocolLimits{65536, 16, 90}));
  EXPECT_EQ(welcome->agent.deviceID, agent.agentID().rawValue);
  EXPECT_EQ(welcome->grantedCapabilities, domain::CapabilitySet(0x7FF));
  ASSERT_TRUE(welcome->permissions);
  EXPECT_TRUE(welcome->permissions->at("terminateProcesses"));

  auto endpoints = device.await(simulator->nextEvent());
  ASSERT_TRUE(endpoints) << endpoints.error().text();
  EXPECT_EQ(endpoints->header.messageType, MessageType::rendezvousEndpointsChanged.rawValue);
  EXPECT_EQ(agent.sessionCount(), 1);
}

TEST_F(EndToEnd, LatencyEchoesComeBackUnchanged) {
  auto simulator = greeted(agent.pairedDevice());
  for (std::int64_t sequence = 1; sequence <= 5; ++sequence) {
    auto echo = device.await(simulator->request<wire::LatencyEchoPayload>(MessageType::latencyEcho,
                                                                          wire::LatencyEchoPayload{sequence}));
    ASSERT_TRUE(echo) << echo.error().text();
    EXPECT_EQ(echo->sequence, sequence);
  }
  auto raw = device.await(simulator->requestJson(MessageType::latencyEcho, R"({"sequence":77,"pad":"x"})"));
  ASSERT_TRUE(raw) << raw.error().text();
  EXPECT_EQ(*raw, R"({"sequence":77,"pad":"x"})");
}

TEST_F(EndToEnd, EchoesBeyondTheRateAreRefusedForThatDeviceOnly) {
  auto flooding = greeted(agent.pairedDevice("Flooding"));
  auto other = greeted(agent.pairedDevice("Other"));
  // The bucket starts full: twenty at once are answered, then the rate runs out.
  std::optional<SimulatorError> refusal;
  for (std::int64_t sequence = 1; sequence <= 60 && !refusal; ++sequence) {
    auto echo = device.await(flooding->request<wire::LatencyEchoPayload>(MessageType::latencyEcho,
                                                                         wire::LatencyEchoPayload{sequence}));
    if (!echo) {
      refusal = echo.error();
      EXPECT_GT(sequence, 20);
    }
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind, SimulatorError::Kind::remote);
  EXPECT_EQ(refusal->code(), "RATE_LIMITED");
  EXPECT_TRUE(refusal->payload->retryable);
  auto answered = device.await(other->request<wire::LatencyEchoPayload>(MessageType::latencyEcho, wire::LatencyEchoPayload{1}));
  EXPECT_TRUE(answered) << answered.error().text();
}

TEST_F(EndToEnd, AnUnknownKeyIsRefusedInTheHandshake) {
  SimulatedDevice stranger = SimulatedDevice::fresh("Stranger");
  stranger.agentKey = agent.agentKey();
  stranger.port = agent.port();
  auto connected = device.connect(stranger);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().kind, SimulatorError::Kind::connectFailed);
  EXPECT_EQ(agent.sessionCount(), 0);
}

TEST_F(EndToEnd, AnAgentWithAnotherKeyIsRefusedByTheDevice) {
  SimulatedDevice phone = agent.pairedDevice();
  phone.agentKey = qv::testing::SimulatedDevice::fresh().keys->signingPublicKey();
  auto connected = device.connect(phone);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().kind, SimulatorError::Kind::connectFailed);
}

}  // namespace
}  // namespace qv::agent
