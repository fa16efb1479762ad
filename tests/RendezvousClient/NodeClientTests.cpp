// Clients against the loopback test node: a pinned client connects and proves, and failing hellos leave
// no connection open at the node.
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

  std::shared_ptr<RendezvousClient> client(const test::RendezvousNode& node) {
    domain::RendezvousEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = node.port();
    endpoint.roles.insert(domain::RendezvousRole::signaling);
    endpoint.keyFingerprint = certificates_->fingerprint();
    auto identity = std::make_shared<security::DeviceIdentity>(
        std::make_shared<security::InMemoryKeyStore>(security::SoftwareKeyPair::generate()));
    return RendezvousClient::make(context_.get_executor(), domain::DeviceID{"agent"}, std::move(identity),
                                  domain::RendezvousEndpoints{{endpoint}}, transport_,
                                  RendezvousClient::Timing{15s, 5s, 8s});
  }

  static test::NodeCertificates* certificates_;
  asio::io_context context_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.rendezvous", 4);
  std::shared_ptr<NetworkSignalingTransport> transport_ =
      std::make_shared<NetworkSignalingTransport>(blocking_, NetworkSignalingTransport::Options{});
};

test::NodeCertificates* NodeClientTest::certificates_ = nullptr;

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

}  // namespace
}  // namespace qv::rendezvous
