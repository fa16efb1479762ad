// The gates and the handshake in a session's chain over an in-process link, seen from the device.
#include <gtest/gtest.h>

#include <asio/use_future.hpp>

#include <future>

#include "AgentCore/AgentCoreTesting.h"
#include "AgentCore/ConnectionPreprocessors.h"
#include "AgentCore/ControlAgentService.h"
#include "support/QuicLoopback.h"
#include "TransportKit/InProcessLink.h"
#include "WireProtocol/PairingMessages.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {
namespace {

using wire::Frame;
using wire::FrameFlags;
using wire::MessageKind;
using wire::MessageType;

std::string helloText(std::string extra = "") {
  return R"({"supportedVersions":[{"major":1,"minor":85}],"device":{"deviceID":"D","kind":"iPhone","displayName":"P",)"
         R"("appVersion":"2"},"requestedCapabilities":["wire.compression"],)"
         R"("limits":{"maxPayloadLength":4194304,"streamWindowSize":64,"idleTimeoutSeconds":90})" +
         extra + "}";
}

struct GateFixture : ::testing::Test {
  qv::testing::BackgroundContext background;
  transport::InProcessTransport::Pair pair = transport::InProcessTransport::pair(
      background.executor(), domain::DeviceID("phone"), domain::DeviceID("agent"),
      transport::InProcessTransport::Conditions::ideal(), wire::ProtocolLimits::agentDefault);
  std::shared_ptr<ServiceRegistry> registry = std::make_shared<ServiceRegistry>(
      nullptr, nullptr, nullptr, [] { return SystemClock::shared().now(); }, diagnostics::OperationSignposts::disabled());
  std::shared_ptr<SessionGreeting> greeting = SessionGreeting::make(background.executor());
  std::shared_ptr<SessionCapabilities> rights = SessionCapabilities::make(background.executor(), domain::CapabilitySet::all);
  std::shared_ptr<transport::Channel> device;
  std::shared_ptr<SessionLoop> loop;
  std::future<void> running;

  bool locationRequired = false;
  std::vector<std::optional<domain::DeviceLocation>> reported;
  DelegationAdmission admission = DelegationAdmissionCase::direct{};
  std::atomic<int> compressions{0};

  std::vector<std::shared_ptr<FramePreprocessing>> chain() {
    HandshakePreprocessor::Parts parts;
    parts.agentID = []() -> concurrency::Async<std::string> { co_return "AGENT"; };
    parts.agentName = "Desk";
    parts.appVersion = "0.1";
    parts.capabilities = {"wire.compression"};
    parts.granted = [this]() { return rights->current(); };
    parts.compressionRequested = [this]() -> concurrency::Async<void> {
      ++compressions;
      co_return;
    };
    parts.greeting = greeting;
    return {
        std::make_shared<LocationPreprocessor>(
            [this]() -> concurrency::Async<bool> { co_return locationRequired; },
            [this](std::optional<domain::DeviceLocation> location) -> concurrency::Async<void> {
              reported.push_back(location);
              co_return;
            }),
        std::make_shared<DelegationPreprocessor>(
            [this](wire::Hello) -> concurrency::Async<DelegationAdmission> { co_return admission; },
            [this](domain::CapabilitySet granted) { return rights->update(granted); }),
        std::make_shared<HandshakePreprocessor>(std::move(parts)),
    };
  }

  void start(std::vector<std::shared_ptr<FramePreprocessing>> preprocessors) {
    device = *background.await(pair.client->openChannel(transport::ChannelPurpose::control));
    send(Frame::make(MessageKind::ping, FrameFlags(), 1, MessageType::connectionCheck, qv::Bytes()));
    auto incoming = background.await(pair.agent->incomingChannels());
    auto channel = background.await(incoming.next());
    auto guard = std::make_shared<wire::IdempotencyGuard>(256, std::chrono::seconds(120),
                                                          [] { return SystemClock::shared().now(); });
    loop = SessionLoop::make(background.executor(), *channel, registry,
                             SessionContext::make(domain::DeviceID("phone"), domain::CapabilitySet::all, ConnectionID{}),
                             guard, std::move(preprocessors), rights, greeting);
    running = asio::co_spawn(background.context(), loop->run(), asio::use_future);
    receive();
  }
  // The loop ends with its channel, and nothing of it is left parked behind the test.
  void TearDown() override {
    background.await(pair.client->close());
    background.await(pair.agent->close());
    if (running.valid()) running.wait_for(std::chrono::seconds(5));
  }

  void send(Frame frame) { ASSERT_TRUE(background.await(device->send(std::move(frame)))); }
  void hello(std::string text) {
    send(Frame::make(MessageKind::request, FrameFlags(), 3, MessageType::hello, qv::Bytes::fromText(text)));
  }
  Frame receive() {
    auto next = background.await(device->inbound().next(), std::chrono::seconds(5));
    if (!next || !*next) throw std::runtime_error("the session sent nothing");
    return std::move(**next);
  }
};

TEST_F(GateFixture, AHelloThatPassesEveryGateIsWelcomedThenGivenTheEndpoints) {
  start(chain());
  hello(helloText());
  auto welcome = receive();
  EXPECT_EQ(welcome.header.messageType, MessageType::welcome.rawValue);
  EXPECT_EQ(welcome.header.requestID, 3u);
  auto decoded = wire::WireCodec().decode<wire::Welcome>(welcome.payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->agent.deviceID, "AGENT");
  EXPECT_EQ(decoded->agent.kind, "mac");
  EXPECT_EQ(decoded->grantedCapabilities, domain::CapabilitySet::all);
  EXPECT_FALSE(decoded->permissions);
  auto endpoints = receive();
  EXPECT_EQ(endpoints.header.kind, MessageKind::event);
  EXPECT_EQ(endpoints.header.messageType, MessageType::rendezvousEndpointsChanged.rawValue);
  EXPECT_TRUE(background.await(greeting->isGreeted()));
  EXPECT_EQ(compressions.load(), 1);
}

TEST_F(GateFixture, TheLocationGateRefusesAMissingOrBadLocationWhenRequired) {
  locationRequired = true;
  start(chain());
  hello(helloText(R"(,"location":{"latitude":91,"longitude":0})"));
  auto refused = receive();
  EXPECT_EQ(refused.header.kind, MessageKind::error);
  EXPECT_EQ(refused.header.messageType, MessageType::hello.rawValue);
  EXPECT_EQ(refused.payload.asText(), R"({"code":"LOCATION_REQUIRED","domain":"connection","retryable":true})");
  EXPECT_FALSE(background.await(greeting->isGreeted()));
  hello(helloText(R"(,"location":{"latitude":52.5,"longitude":13.4})"));
  EXPECT_EQ(receive().header.messageType, MessageType::welcome.rawValue);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_FALSE(reported[0]);
  EXPECT_TRUE(reported[1]);
}

TEST_F(GateFixture, TheDelegationGateNarrowsOrRefuses) {
  admission = DelegationAdmissionCase::delegated{domain::CapabilitySet::watch};
  start(chain());
  hello(helloText());
  auto welcome = wire::WireCodec().decode<wire::Welcome>(receive().payload);
  EXPECT_EQ(welcome->grantedCapabilities, domain::CapabilitySet::watch);
  receive();
  admission = DelegationAdmissionCase::refused{"ACCESS_REVOKED"};
  hello(helloText());
  EXPECT_EQ(receive().payload.asText(), R"({"code":"ACCESS_REVOKED","domain":"connection","retryable":false})");
}

TEST_F(GateFixture, AnUnreadableHelloPassesTheGatesAndIsRefusedByTheHandshake) {
  locationRequired = true;
  start(chain());
  hello(helloText(R"(,"delegation":"e31=")"));
  auto refused = receive();
  EXPECT_EQ(refused.header.kind, MessageKind::error);
  EXPECT_EQ(refused.payload.asText(), R"({"code":"MALFORMED_MESSAGE","domain":"protocol","retryable":false})");
  EXPECT_FALSE(background.await(greeting->isGreeted()));
  EXPECT_TRUE(reported.empty());
}

TEST_F(GateFixture, TheBusyGateAnswersOnlyTheHello) {
  start({std::make_shared<BusyPreprocessor>(2)});
  send(Frame::make(MessageKind::request, FrameFlags(), 4, MessageType::latencyEcho, qv::Bytes::fromText("{}")));
  auto other = receive();
  EXPECT_EQ(other.header.requestID, 4u);
  hello(helloText());
  EXPECT_EQ(receive().payload.asText(),
            R"({"code":"AGENT_BUSY","domain":"connection","retryable":true,"details":{"limit":2}})");
}

TEST_F(GateFixture, UnreadablePairingMessagesGetTheirFailedOutcome) {
  auto service = PairingService::make(background.executor(), nullptr, std::chrono::seconds(120),
                                      concurrency::BlockingIOExecutor::make(background.executor(), "quorvantel.test-responder", 1));
  PairingResponder responder(service, []() -> concurrency::Async<wire::DeviceDescriptor> { co_return wire::DeviceDescriptor{}; });
  start({std::make_shared<PairingPreprocessor>(responder, background.executor())});
  send(Frame::make(MessageKind::request, FrameFlags(), 5, MessageType::pairingRequest, qv::Bytes::fromText("[]")));
  auto outcome = receive();
  EXPECT_EQ(outcome.header.messageType, MessageType::pairingOutcome.rawValue);
  EXPECT_EQ(outcome.header.requestID, 5u);
  EXPECT_EQ(outcome.payload.asText(), R"({"paired":false,"failure":"invalidProof"})");
  send(Frame::make(MessageKind::request, FrameFlags(), 6, MessageType::pairingConfirmation, qv::Bytes::fromText("[]")));
  EXPECT_EQ(receive().payload.asText(), R"({"paired":false,"failure":"fingerprintMismatch"})");
  send(Frame::make(MessageKind::request, FrameFlags(), 7, MessageType::pairingConfirmation,
                   qv::Bytes::fromText(R"({"fingerprintDigest":"AAAAAAAAAAA=","confirmed":true})")));
  EXPECT_EQ(receive().payload.asText(), R"({"paired":false,"failure":"noPairingInProgress"})");
  EXPECT_FALSE(PairingResponder::handles(MessageType::pairingChallenge));
}

TEST_F(GateFixture, AGreetedDeviceMeasuresLatencyUntilItsRateRunsOut) {
  registry->registerService(std::make_shared<ControlAgentService>(
      nullptr, nullptr, nullptr, std::nullopt,
      // A clock that stands still: the burst is all a device gets.
      LatencyEchoResponder::make(20, [] { return timestampFromMicroseconds(1'700'000'000'000'000); }),
      [] { return SystemClock::shared().now(); }));
  start(chain());
  hello(helloText());
  EXPECT_EQ(receive().header.messageType, MessageType::welcome.rawValue);
  receive();
  int echoed = 0, limited = 0;
  for (std::uint64_t id = 10; id < 40; ++id) {
    send(Frame::make(MessageKind::request, FrameFlags(), id, MessageType::latencyEcho,
                     qv::Bytes::fromText(R"({"sequence":)" + std::to_string(id) + "}")));
    auto answer = receive();
    EXPECT_EQ(answer.header.requestID, id);
    if (answer.header.kind == MessageKind::response) ++echoed;
    if (answer.payload.asText().find("RATE_LIMITED") != std::string_view::npos) ++limited;
  }
  EXPECT_EQ(echoed, 20);
  EXPECT_EQ(limited, 10);
}

}  // namespace
}  // namespace qv::agent
