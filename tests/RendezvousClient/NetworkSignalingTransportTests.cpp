// TLS channels against the loopback test node: the pinned key and the trusted authority with the host
// name decide, a stalled handshake ends at the time limit, a refused port fails at once, and bytes travel
// both ways in chunks of at most 64 KiB; closing the transport answers an open under way at once and
// ends its channels.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <chrono>
#include <memory>

#include "RendezvousClient/NetworkSignalingTransport.h"
#include "support/Harness.h"
#include "support/RendezvousNode.h"

namespace qv::rendezvous {
namespace {

using concurrency::testing::runToEnd;
using Kind = SignalingChannelFailure::Kind;

class NetworkSignalingTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new test::NodeCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  NetworkSignalingTransport transport(std::optional<std::filesystem::path> trust,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return NetworkSignalingTransport(blocking_, {timeout, std::move(trust)});
  }

  domain::RendezvousEndpoint endpoint(std::optional<qv::Bytes> fingerprint) const {
    domain::RendezvousEndpoint node;
    node.host = "localhost";
    node.keyFingerprint = std::move(fingerprint);
    return node;
  }

  ChannelResult open(NetworkSignalingTransport& through, const domain::RendezvousEndpoint& node,
                     const std::string& host, std::uint16_t port) {
    return runToEnd(context_, through.channel(node, domain::RendezvousEntryPoint{host, port}));
  }

  // Every chunk until the channel ends.
  std::vector<qv::Bytes> readAll(SignalingChannel& channel) {
    std::vector<qv::Bytes> chunks;
    while (auto chunk = runToEnd(context_, channel.inbound().next())) chunks.push_back(std::move(*chunk));
    return chunks;
  }

  static test::NodeCertificates* certificates_;
  asio::io_context context_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.rendezvous", 4);
};

test::NodeCertificates* NetworkSignalingTransportTest::certificates_ = nullptr;

TEST_F(NetworkSignalingTransportTest, APinnedNodeCarriesBytesBothWays) {
  const test::RendezvousNode node(*certificates_, "echo");
  // The node's authority is trusted nowhere: the pin alone lets it in, by address too.
  auto pinned = transport(certificates_->otherAuthority());
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto channel = open(pinned, endpoint(certificates_->fingerprint()), host, node.port());
    ASSERT_TRUE(channel) << channel.error().detail;
    const auto hello = qv::Bytes::fromText("hello node");
    ASSERT_TRUE(runToEnd(context_, (*channel)->send(hello)));
    const auto echoed = runToEnd(context_, (*channel)->inbound().next());
    ASSERT_TRUE(echoed);
    EXPECT_EQ(*echoed, hello);
    (*channel)->close();
    (*channel)->close();
    EXPECT_FALSE(runToEnd(context_, (*channel)->inbound().next()));
  }
}

TEST_F(NetworkSignalingTransportTest, WhoIsTrusted) {
  const test::RendezvousNode node(*certificates_, "echo");
  auto otherKey = certificates_->fingerprint();
  otherKey.data[0] ^= 1;
  struct Case {
    const char* name;
    std::optional<qv::Bytes> fingerprint;
    std::filesystem::path trust;
    std::string host;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"authority and name", std::nullopt, certificates_->authority(), "localhost", true},
      {"unknown authority", std::nullopt, certificates_->otherAuthority(), "localhost", false},
      {"wrong host name", std::nullopt, certificates_->authority(), "127.0.0.1", false},
      {"trusted chain, other pinned key", otherKey, certificates_->authority(), "localhost", false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto through = transport(item.trust);
    const auto channel = open(through, endpoint(item.fingerprint), item.host, node.port());
    EXPECT_EQ(channel.has_value(), item.accepted);
    if (!channel) {
      EXPECT_EQ(channel.error().kind, Kind::tlsRejected);
    }
  }
}

TEST_F(NetworkSignalingTransportTest, AStalledHandshakeEndsAtTheLimitAndARefusedPortAtOnce) {
  const test::RendezvousNode stalled(*certificates_, "stall");
  auto quick = transport(certificates_->authority(), std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  const auto timedOut = open(quick, endpoint(certificates_->fingerprint()), "127.0.0.1", stalled.port());
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().kind, Kind::closed);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

  std::uint16_t closedPort = 0;
  {
    const test::RendezvousNode gone(*certificates_, "echo");
    closedPort = gone.port();
  }
  auto patient = transport(certificates_->authority(), std::chrono::seconds(30));
  const auto refused = open(patient, endpoint(certificates_->fingerprint()), "127.0.0.1", closedPort);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::connectFailed);
}

TEST_F(NetworkSignalingTransportTest, LargeWritesArriveInBoundedChunksBeforeTheEnd) {
  const test::RendezvousNode node(*certificates_, "burst:200000");
  auto through = transport(std::nullopt);
  auto channel = open(through, endpoint(certificates_->fingerprint()), "127.0.0.1", node.port());
  ASSERT_TRUE(channel) << channel.error().detail;
  std::size_t total = 0;
  for (const auto& chunk : readAll(**channel)) {
    EXPECT_GE(chunk.size(), 1u);
    EXPECT_LE(chunk.size(), 65536u);
    for (std::size_t index = 0; index < chunk.size(); ++index, ++total)
      if (chunk[index] != total % 251) FAIL() << "byte " << total;
  }
  EXPECT_EQ(total, 200000u);
}

// The handshake would wait 30 s at the stalled node; closing answers its caller at once, ends the open
// channel's bytes and sends, and refuses later opens.
TEST_F(NetworkSignalingTransportTest, ClosingAnswersAnOpenUnderWayAndEndsItsChannels) {
  const test::RendezvousNode echo(*certificates_, "echo");
  const test::RendezvousNode stalled(*certificates_, "stall");
  auto through = transport(certificates_->authority(), std::chrono::seconds(30));
  auto channel = open(through, endpoint(certificates_->fingerprint()), "127.0.0.1", echo.port());
  ASSERT_TRUE(channel) << channel.error().detail;

  // The open runs after this statement, so what it refers to must outlive it.
  const auto node = endpoint(certificates_->fingerprint());
  const domain::RendezvousEntryPoint stalledEntry{"127.0.0.1", stalled.port()};
  auto waiting = concurrency::testing::start(context_, through.channel(node, stalledEntry));
  // Its thread is under way once the open has suspended, wherever it is: lookup, connect or handshake.
  concurrency::testing::drain(context_);
  runToEnd(context_, through.close());
  for (int step = 0; step < 1000 && !waiting->done(); ++step) context_.run_one_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(waiting->done());
  const auto abandoned = waiting->take();
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error(), (SignalingChannelFailure{Kind::closed, "the transport was closed"}));

  EXPECT_FALSE(runToEnd(context_, (*channel)->inbound().next()));
  const auto late = runToEnd(context_, (*channel)->send(qv::Bytes::fromText("late")));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Kind::closed);
  const auto later = open(through, endpoint(certificates_->fingerprint()), "127.0.0.1", echo.port());
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().detail, "the transport was closed");
}

}  // namespace
}  // namespace qv::rendezvous
