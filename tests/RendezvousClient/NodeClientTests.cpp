// Clients against the loopback test node: a pinned client connects and proves, failing hellos leave no
// connection open at the node, and operations repeat once after a closed session and never after an error.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "RendezvousClient/NetworkSignalingTransport.h"
#include "RendezvousClient/RendezvousClient.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "support/Harness.h"
#include "support/RendezvousNode.h"

namespace qv::rendezvous {
namespace {

using namespace std::chrono_literals;
using concurrency::testing::runToEnd;

class NodeClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new test::NodeCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }
  void TearDown() override { concurrency::testing::drain(context_); }

  std::shared_ptr<RendezvousClient> client(const test::RendezvousNode& node,
                                           std::chrono::nanoseconds requestTimeout = 8s) {
    domain::RendezvousEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = node.port();
    endpoint.roles.insert(domain::RendezvousRole::signaling);
    endpoint.keyFingerprint = certificates_->fingerprint();
    auto identity = std::make_shared<security::DeviceIdentity>(
        std::make_shared<security::InMemoryKeyStore>(security::SoftwareKeyPair::generate()));
    return RendezvousClient::make(context_.get_executor(), domain::DeviceID{"agent"}, std::move(identity),
                                  domain::RendezvousEndpoints{{endpoint}}, transport_,
                                  RendezvousClient::Timing{15s, 5s, requestTimeout});
  }

  static test::NodeCertificates* certificates_;
  asio::io_context context_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.rendezvous", 4);
  std::shared_ptr<NetworkSignalingTransport> transport_ =
      std::make_shared<NetworkSignalingTransport>(blocking_, NetworkSignalingTransport::Options{});
};

test::NodeCertificates* NodeClientTest::certificates_ = nullptr;

PushRequest aPush() {
  PushRequest push;
  push.token = "token";
  push.payload = qv::Bytes{1};
  return push;
}

TEST_F(NodeClientTest, APinnedClientConnectsAndProves) {
  const test::RendezvousNode node(*certificates_, test::RendezvousNode::Options{"node", {"127.0.0.1:3478"}, {}, false});
  auto rendezvous = client(node);
  ASSERT_TRUE(runToEnd(context_, rendezvous->connectedSession()));
  EXPECT_EQ(runToEnd(context_, rendezvous->reflectionEndpoints()),
            (std::vector<SignalingReflectEndpoint>{{"127.0.0.1", 3478}}));
  EXPECT_EQ(node.recorded("prove").size(), 1u);
  runToEnd(context_, rendezvous->disconnect());
}

TEST_F(NodeClientTest, TwentyFailingHellosLeaveNoConnectionOpen) {
  const test::RendezvousNode node(*certificates_, "node,bad-hello");
  auto rendezvous = client(node);
  for (int attempt = 0; attempt < 20; ++attempt) {
    const auto failed = runToEnd(context_, rendezvous->connectedSession());
    ASSERT_FALSE(failed);
    const auto& failures = std::get<rendezvous_error::Unreachable>(failed.error()).failures;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].reason, RendezvousError(rendezvous_error::MalformedResponse{}));
  }
  EXPECT_EQ(node.recorded("connect").size(), 20u);
  // The node sees each connection end without closing any itself.
  for (int step = 0; step < 100 && node.recorded("disconnect").size() < 20; ++step)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(node.recorded("disconnect").size(), 20u);
}

TEST_F(NodeClientTest, OperationsAndTheAsleepState) {
  const test::RendezvousNode node(*certificates_, "node");
  auto rendezvous = client(node);
  const std::vector<SignalingCandidate> candidates{{"192.0.2.7", 52000, SignalingCandidate::Kind::local}};
  EXPECT_EQ(runToEnd(context_, rendezvous->registerPresence(candidates)),
            RendezvousResult<std::chrono::milliseconds>(120000ms));
  // The client asks for no lifetime of its own.
  EXPECT_NE(node.recorded("register").at(0).find(R"("ttl": null)"), std::string::npos);
  const auto self = runToEnd(context_, rendezvous->lookup(domain::DeviceID{"agent"}));
  ASSERT_TRUE(self && *self);
  EXPECT_EQ((*self)->candidates, candidates);

  EXPECT_TRUE(runToEnd(context_, rendezvous->setAsleep(true)));
  ASSERT_TRUE(runToEnd(context_, rendezvous->registerPresence(candidates)));
  const auto registrations = node.recorded("register");
  ASSERT_EQ(registrations.size(), 3u);
  for (const auto index : {1, 2}) {
    EXPECT_NE(registrations[index].find(R"("asleep": true)"), std::string::npos);
    EXPECT_NE(registrations[index].find(R"("candidates": [])"), std::string::npos);
  }
  EXPECT_FALSE(runToEnd(context_, rendezvous->setAsleep(false)));
  EXPECT_EQ(node.recorded("register").size(), 3u);

  EXPECT_EQ(runToEnd(context_, rendezvous->signal(domain::DeviceID{"agent"}, qv::Bytes{7})),
            RendezvousResult<bool>(true));
  EXPECT_EQ(runToEnd(context_, rendezvous->incomingSignals().next()),
            (IncomingSignal{domain::DeviceID{"agent"}, qv::Bytes{7}}));
  EXPECT_TRUE(runToEnd(context_, rendezvous->forwardPush(aPush())));
  EXPECT_NE(node.recorded("push").at(0).find(R"("expiresAt": null)"), std::string::npos);
  runToEnd(context_, rendezvous->disconnect());
}

TEST_F(NodeClientTest, WhatIsRepeatedOnceAndWhatIsFinal) {
  {
    // The node's error is final: one connection.
    const test::RendezvousNode node(*certificates_, "node,refuse-push");
    auto rendezvous = client(node);
    EXPECT_EQ(runToEnd(context_, rendezvous->lookup(domain::DeviceID{"error:busy"})),
              (RendezvousResult<std::optional<RendezvousPresence>>(
                  std::unexpected(rendezvous_error::Server{{"busy", std::nullopt}}))));
    EXPECT_FALSE(runToEnd(context_, rendezvous->forwardPush(aPush())));
    EXPECT_EQ(node.recorded("connect").size(), 1u);
    runToEnd(context_, rendezvous->disconnect());
  }
  {
    // A request out of time closes the session: one reconnect and one repeat, whose failure stands.
    const test::RendezvousNode node(*certificates_, "node,mute,no-challenge");
    auto rendezvous = client(node, 300ms);
    EXPECT_EQ(runToEnd(context_, rendezvous->signal(domain::DeviceID{"phone"}, qv::Bytes{})),
              RendezvousResult<bool>(std::unexpected(rendezvous_error::Closed{})));
    EXPECT_EQ(node.recorded("connect").size(), 2u);
    runToEnd(context_, rendezvous->disconnect());
  }
  {
    auto unconfigured =
        RendezvousClient::make(context_.get_executor(), domain::DeviceID{"agent"}, nullptr, {}, transport_, {});
    EXPECT_EQ(runToEnd(context_, unconfigured->registerPresence({})),
              RendezvousResult<std::chrono::milliseconds>(std::unexpected(rendezvous_error::NotConfigured{})));
    EXPECT_FALSE(runToEnd(context_, unconfigured->setAsleep(true)));
    EXPECT_FALSE(runToEnd(context_, unconfigured->forwardPush(aPush())));
  }
}

}  // namespace
}  // namespace qv::rendezvous
