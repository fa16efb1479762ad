// Sessions against the loopback test node, which reads the protocol on its own: the proof of the device
// key, registration, look-ups, signals between two devices, pushes, reservations, pings both ways, error
// frames, and every way the node can misbehave.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "RendezvousClient/NetworkSignalingTransport.h"
#include "RendezvousClient/RendezvousSession.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "support/Harness.h"
#include "support/RendezvousNode.h"

namespace qv::rendezvous {
namespace {

using namespace std::chrono_literals;
using concurrency::testing::runToEnd;
using Options = test::RendezvousNode::Options;

template <class T>
bool failedWith(const RendezvousResult<T>& result, const RendezvousError& error) {
  return !result && result.error() == error;
}

class NodeSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new test::NodeCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void TearDown() override {
    for (const auto& made : made_) runToEnd(context_, made->close());
    concurrency::testing::drain(context_);
  }

  std::shared_ptr<security::DeviceIdentity> identity() {
    return std::make_shared<security::DeviceIdentity>(
        std::make_shared<security::InMemoryKeyStore>(security::SoftwareKeyPair::generate()));
  }

  // A session over a pinned channel to `node`, not yet greeted.
  std::shared_ptr<RendezvousSession> session(const test::RendezvousNode& node, std::string device,
                                             std::shared_ptr<security::DeviceIdentity> holder,
                                             std::chrono::nanoseconds timeout = 8s) {
    domain::RendezvousEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = node.port();
    endpoint.keyFingerprint = certificates_->fingerprint();
    auto channel = runToEnd(context_, transport_.channel(endpoint, {"127.0.0.1", node.port()}));
    if (!channel) throw std::runtime_error(channel.error().detail);
    auto made = RendezvousSession::make(context_.get_executor(), *channel, domain::DeviceID{std::move(device)},
                                        std::move(holder), timeout);
    made_.push_back(made);
    return made;
  }

  // Waits until the node recorded `count` events of `kind`.
  static bool waitFor(const test::RendezvousNode& node, const std::string& kind, std::size_t count) {
    for (int step = 0; step < 100; ++step) {
      if (node.recorded(kind).size() >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static test::NodeCertificates* certificates_;
  asio::io_context context_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.rendezvous", 4);
  NetworkSignalingTransport transport_{blocking_, {}};
  std::vector<std::shared_ptr<RendezvousSession>> made_;
};

test::NodeCertificates* NodeSessionTest::certificates_ = nullptr;

TEST_F(NodeSessionTest, AProvenDeviceUsesEveryOperation) {
  const test::RendezvousNode node(*certificates_, Options{"node", {"127.0.0.1:3478"}, {}, true});
  auto agent = session(node, "agent", identity());
  const auto hello = runToEnd(context_, agent->hello());
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->roles, (std::vector<SignalingServerRole>{SignalingServerRole::signaling,
                                                            SignalingServerRole::relay,
                                                            SignalingServerRole::push}));
  EXPECT_EQ(hello->reflect, (std::vector<SignalingReflectEndpoint>{{"127.0.0.1", 3478}}));
  EXPECT_EQ(hello->node, "test-node 1.0");
  EXPECT_EQ(node.recorded("prove").size(), 1u);
  EXPECT_NE(node.recorded("prove")[0].find(R"("accepted": true)"), std::string::npos);

  // The ttl travels as whole seconds; the node grants at most its presence lifetime.
  const std::vector<SignalingCandidate> candidates{{"192.0.2.7", 52000, SignalingCandidate::Kind::local}};
  EXPECT_EQ(runToEnd(context_, agent->registerPresence(candidates, 30500ms, false)), 30000ms);
  EXPECT_NE(node.recorded("register")[0].find(R"("ttl": 30000)"), std::string::npos);
  EXPECT_EQ(runToEnd(context_, agent->registerPresence(candidates, std::nullopt, false)), 120000ms);
  const auto self = runToEnd(context_, agent->lookup(domain::DeviceID{"agent"}));
  ASSERT_TRUE(self && *self);
  EXPECT_EQ((*self)->candidates, candidates);
  EXPECT_FALSE((*self)->isAsleep);
  ASSERT_TRUE(runToEnd(context_, agent->registerPresence(candidates, std::nullopt, true)));
  const auto asleep = runToEnd(context_, agent->lookup(domain::DeviceID{"agent"}));
  ASSERT_TRUE(asleep && *asleep);
  EXPECT_TRUE((*asleep)->isAsleep);
  EXPECT_TRUE((*asleep)->candidates.empty());
  EXPECT_EQ(runToEnd(context_, agent->lookup(domain::DeviceID{"nobody"})),
            RendezvousResult<std::optional<RendezvousPresence>>(std::nullopt));

  PushRequest push{"phone-token", qv::Bytes::fromText("payload"), 1700000000123, "collapse",
                   PushKind::liveActivity, "topic", "sandbox"};
  EXPECT_EQ(runToEnd(context_, agent->push(push)), RendezvousResult<bool>(true));
  const auto pushes = node.recorded("push");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0],
            R"({"collapseID": "collapse", "environment": "sandbox", "event": "push", "expiresAt": 1700000000123, )"
            R"("kind": "liveactivity", "payload": "cGF5bG9hZA==", "token": "phone-token", "topic": "topic"})");

  const auto reservation = runToEnd(context_, agent->reserveRelay());
  ASSERT_TRUE(reservation);
  EXPECT_TRUE(reservation->reserved);
  ASSERT_TRUE(reservation->token);
  EXPECT_EQ(reservation->token->size(), 16u);
  EXPECT_EQ(reservation->endpoints,
            (std::vector<RelayEndpoint>{{"127.0.0.1", node.udpRelayPort(), RelayTransport::udp},
                                        {"127.0.0.1", node.tcpRelayPort(), RelayTransport::tcp}}));

  // The node pinged after its hello; the reader answered with the ping's transaction.
  EXPECT_TRUE(waitFor(node, "pong", 1));
  EXPECT_TRUE(runToEnd(context_, agent->ping()));
}

TEST_F(NodeSessionTest, ASignalReachesItsRecipientFromItsProvenSender) {
  const test::RendezvousNode node(*certificates_, "node");
  auto phone = session(node, "phone", identity());
  auto agent = session(node, "agent", identity());
  ASSERT_TRUE(runToEnd(context_, phone->hello()));
  ASSERT_TRUE(runToEnd(context_, agent->hello()));
  EXPECT_EQ(runToEnd(context_, phone->signal(domain::DeviceID{"agent"}, qv::Bytes{1, 2, 3})),
            RendezvousResult<bool>(true));
  const auto signal = runToEnd(context_, agent->signals().next());
  ASSERT_TRUE(signal);
  EXPECT_EQ(*signal, (IncomingSignal{domain::DeviceID{"phone"}, qv::Bytes{1, 2, 3}}));
  EXPECT_EQ(runToEnd(context_, agent->signal(domain::DeviceID{"gone"}, qv::Bytes{})),
            RendezvousResult<bool>(false));
}

TEST_F(NodeSessionTest, ErrorFramesAnswerOneRequestOrEveryOne) {
  const test::RendezvousNode node(*certificates_, "node");
  auto agent = session(node, "agent", identity());
  ASSERT_TRUE(runToEnd(context_, agent->hello()));
  EXPECT_TRUE(failedWith(runToEnd(context_, agent->lookup(domain::DeviceID{"error:busy"})),
                         rendezvous_error::Server{{"busy", std::nullopt}}));
  // Transaction 0 fails whatever waits, and the session stays open.
  EXPECT_TRUE(failedWith(runToEnd(context_, agent->lookup(domain::DeviceID{"error-all:overloaded"})),
                         rendezvous_error::Server{{"overloaded", std::nullopt}}));
  EXPECT_TRUE(runToEnd(context_, agent->isOpen()));
  EXPECT_TRUE(runToEnd(context_, agent->ping()));
}

TEST_F(NodeSessionTest, ProofsAndGreetingsTheNodeRefuses) {
  {
    // The node checks another label: the proof fails and the session closes.
    const test::RendezvousNode node(*certificates_, "node,wrong-label");
    auto agent = session(node, "agent", identity());
    EXPECT_TRUE(failedWith(runToEnd(context_, agent->hello()),
                           rendezvous_error::Server{{"proofRejected", std::nullopt}}));
    EXPECT_FALSE(runToEnd(context_, agent->isOpen()));
    EXPECT_NE(node.recorded("prove").at(0).find(R"("accepted": false)"), std::string::npos);
  }
  {
    // Without an identity nothing proves, and the node keeps its operations from the device.
    const test::RendezvousNode node(*certificates_, "node");
    auto agent = session(node, "agent", nullptr);
    ASSERT_TRUE(runToEnd(context_, agent->hello()));
    EXPECT_TRUE(failedWith(runToEnd(context_, agent->registerPresence({}, std::nullopt, false)),
                           rendezvous_error::Server{{"unauthenticated", std::nullopt}}));
  }
  {
    const test::RendezvousNode node(*certificates_, "node,major2");
    auto agent = session(node, "agent", identity());
    EXPECT_TRUE(failedWith(runToEnd(context_, agent->hello()),
                           rendezvous_error::IncompatibleVersion{SignalingVersion{2, 0}}));
    EXPECT_FALSE(runToEnd(context_, agent->isOpen()));
  }
  {
    const test::RendezvousNode node(*certificates_, "node,bad-hello");
    auto agent = session(node, "agent", identity());
    EXPECT_TRUE(failedWith(runToEnd(context_, agent->hello()), rendezvous_error::MalformedResponse{}));
    EXPECT_TRUE(runToEnd(context_, agent->isOpen()));
  }
}

TEST_F(NodeSessionTest, BytesThatAreNoFramesEndTheSession) {
  // Each node answers the hello, then breaks the stream; the next request finds the session closed.
  for (const std::string knob : {"node,garbage", "node,oversized", "node,no-challenge,max-frame:64"}) {
    SCOPED_TRACE(knob);
    const test::RendezvousNode node(*certificates_, Options{knob, {}, {}, false});
    auto agent = session(node, "agent", nullptr);
    const auto hello = runToEnd(context_, agent->hello());
    if (knob.ends_with("max-frame:64")) {
      // The hello answer itself was within the default limit; the next answer is not within 64 bytes.
      ASSERT_TRUE(hello);
      const domain::DeviceID longError{"error:" + std::string(80, 'x')};
      EXPECT_TRUE(failedWith(runToEnd(context_, agent->lookup(longError)), rendezvous_error::Closed{}));
    } else {
      for (int step = 0; step < 100 && runToEnd(context_, agent->isOpen()); ++step)
        std::this_thread::sleep_for(20ms);
      EXPECT_TRUE(failedWith(runToEnd(context_, agent->ping()), rendezvous_error::Closed{}));
    }
    EXPECT_FALSE(runToEnd(context_, agent->isOpen()));
  }
}

TEST_F(NodeSessionTest, AStreamWrittenByteByByteAndASilentNode) {
  {
    const test::RendezvousNode node(*certificates_, "node,split");
    auto agent = session(node, "agent", identity());
    ASSERT_TRUE(runToEnd(context_, agent->hello()));
    EXPECT_EQ(runToEnd(context_, agent->registerPresence({}, std::nullopt, false)), 120000ms);
  }
  {
    const test::RendezvousNode node(*certificates_, "node,mute,no-challenge");
    auto agent = session(node, "agent", nullptr, 200ms);
    ASSERT_TRUE(runToEnd(context_, agent->hello()));
    EXPECT_TRUE(failedWith(runToEnd(context_, agent->ping()), rendezvous_error::Closed{}));
    EXPECT_FALSE(runToEnd(context_, agent->isOpen()));
  }
}

}  // namespace
}  // namespace qv::rendezvous
