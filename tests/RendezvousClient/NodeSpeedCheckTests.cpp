// Node builds against the companion build, the ranking of speeds, and speed checks against test nodes
// that answer, answer with noise, answer only with noise, hang up or refuse.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "RendezvousClient/NetworkSignalingTransport.h"
#include "RendezvousClient/NodeSpeedCheck.h"
#include "support/Harness.h"
#include "support/RendezvousNode.h"

namespace qv::rendezvous {
namespace {

using namespace std::chrono_literals;

TEST(NodeBuild, OlderThanTheCompanionBuild) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {std::nullopt, true}, {"1.1.9", true},   {"0.9", true},   {"-1", true},    {"1.2", false},
      {"1.2.0", false},     {"1.10.0", false}, {"2", false},    {"1..2", false}, {"1.2.3.4", false},
      {"1.2a", false},      {"", false},       {"1.2.", false}, {"+1.1", true},  {"1.-", false}};
  for (const auto& [name, older] : cases)
    EXPECT_EQ(NodeBuild{name}.isOlder(CompanionNode::build), older) << name.value_or("(none)");
  EXPECT_TRUE(NodeBuild{"1.9.0"}.isOlder("1.10.0"));
  for (const std::string wanted : {"", "1.x", "1.2.3.4"}) {
    EXPECT_FALSE(NodeBuild{}.isOlder(wanted)) << wanted;
    EXPECT_FALSE(NodeBuild{"0.1"}.isOlder(wanted)) << wanted;
  }
}

domain::RendezvousEndpoint node(std::string host, std::uint16_t port = 7443) {
  domain::RendezvousEndpoint endpoint;
  endpoint.host = std::move(host);
  endpoint.port = port;
  return endpoint;
}

TEST(NodeSpeedCheck, RanksReachableByRoundedMillisecondsThenInputOrder) {
  const auto a = node("a"), b = node("b"), c = node("c"), d = node("d"), e = node("e");
  const auto reachable = [](std::chrono::nanoseconds trip) { return NodeSpeed::Reachable{1ms, trip}; };
  const std::vector<domain::RendezvousEndpoint> order{a, b, c, d, e};
  const std::vector<NodeSpeed> completed{{e, NodeSpeed::Failed{}},
                                         {d, reachable(12'600us)},
                                         {c, NodeSpeed::TimedOut{}},
                                         {b, reachable(12'400us)},
                                         {a, reachable(12'500us)}};
  const auto ranked = NodeSpeedCheck::rank(completed, order);
  std::vector<std::string> hosts;
  for (const auto& speed : ranked) hosts.push_back(speed.endpoint.host);
  // 12.4 and 12.5 both round to 12 (12.5 away from zero gives 13): b at 12, then a and d at 13 in input
  // order.
  EXPECT_EQ(hosts, (std::vector<std::string>{"b", "a", "d", "c", "e"}));
  EXPECT_EQ(ranked[0].roundTripMilliseconds(), 12);
  EXPECT_EQ(ranked[1].roundTripMilliseconds(), 13);
  EXPECT_EQ(ranked[0].handshakeMilliseconds(), 1);
  EXPECT_FALSE(ranked[3].roundTripMilliseconds());
}

TEST(NodeSpeedCheck, MeasuresTestNodes) {
  const test::NodeCertificates certificates;
  const test::RendezvousNode answering(certificates, "pong"), noisy(certificates, "pong-noise"),
      silent(certificates, "noise-only"), hangingUp(certificates, "hangup");
  std::uint16_t refusing = 0;
  {
    const test::RendezvousNode gone(certificates, "pong");
    refusing = gone.port();
  }
  const auto pinned = [&](std::uint16_t port) {
    auto endpoint = node("127.0.0.1", port);
    endpoint.keyFingerprint = certificates.fingerprint();
    return endpoint;
  };
  const std::vector<domain::RendezvousEndpoint> endpoints{pinned(refusing), pinned(silent.port()),
                                                          pinned(hangingUp.port()), pinned(noisy.port()),
                                                          pinned(answering.port())};
  asio::io_context context;
  NetworkSignalingTransport transport(
      concurrency::BlockingIOExecutor::make(context.get_executor(), "test.speed", 8), {5s, std::nullopt});
  const auto speeds =
      concurrency::testing::runToEnd(context, NodeSpeedCheck::measure(endpoints, transport, 1500ms));
  ASSERT_EQ(speeds.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<NodeSpeed::Reachable>(speeds[0].outcome));
  EXPECT_TRUE(std::holds_alternative<NodeSpeed::Reachable>(speeds[1].outcome));
  EXPECT_EQ(
      (std::vector<domain::RendezvousEndpoint>{speeds[2].endpoint, speeds[3].endpoint, speeds[4].endpoint}),
      (std::vector<domain::RendezvousEndpoint>{endpoints[0], endpoints[1], endpoints[2]}));
  EXPECT_EQ(speeds[2].outcome, NodeSpeed::Outcome(NodeSpeed::Failed{}));
  EXPECT_EQ(speeds[3].outcome, NodeSpeed::Outcome(NodeSpeed::TimedOut{}));
  EXPECT_EQ(speeds[4].outcome, NodeSpeed::Outcome(NodeSpeed::Failed{}));
  EXPECT_TRUE(concurrency::testing::runToEnd(context, NodeSpeedCheck::measure({}, transport, 1s)).empty());
}

}  // namespace
}  // namespace qv::rendezvous
