// The announced candidates over table-fed system operations: when the external address is announced,
// withheld or merged with an interface's, and what a failed measurement leaves.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/reachability/AgentCandidates.h"
#include "support/Harness.h"

namespace qv::agent {
namespace {

using concurrency::Async;
using concurrency::testing::runToEnd;
using rendezvous::SignalingCandidate;
using transport::AddressMapping;
using transport::NetworkCandidate;

struct Table {
  std::optional<std::uint16_t> reserved = 40000;
  std::optional<std::uint16_t> listener = 40000;
  std::vector<rendezvous::SignalingReflectEndpoint> endpoints{{"198.51.100.1", 3478}};
  bool routed = true;
  transport::ReflectionResult reflection =
      transport::ReflectionOutcome{transport::ReflectedEndpoint{"203.0.113.5", 61000}, AddressMapping::endpointIndependent,
                                   1, std::nullopt};
  std::optional<std::string> tunnel;
  std::vector<NetworkCandidate> interfaces{{transport::CandidateKind::local, transport::AddressFamily::ipv4,
                                            "192.168.1.20", 0}};
};

class AgentCandidatesTest : public ::testing::Test {
 protected:
  std::shared_ptr<AgentCandidates> make() {
    AgentCandidates::System system;
    system.reserve = [this] { return table.reserved; };
    system.localAddress = [this](const std::string&, std::uint16_t, std::uint16_t port)
        -> std::optional<transport::RelayAddress> {
      if (!table.routed) return std::nullopt;
      return transport::RelayAddress{"192.168.1.20", port};
    };
    system.reflect = [this](transport::RelayAddress, std::vector<transport::ReflectedEndpoint>,
                            std::chrono::nanoseconds) -> Async<transport::ReflectionResult> { co_return table.reflection; };
    system.gather = [this](std::uint16_t port) {
      auto list = table.interfaces;
      for (auto& each : list) each.port = port;
      return list;
    };
    return AgentCandidates::make(
        context.get_executor(),
        {[this]() -> Async<std::optional<std::uint16_t>> { co_return table.listener; },
         [this]() -> Async<std::vector<rendezvous::SignalingReflectEndpoint>> { co_return table.endpoints; },
         std::chrono::milliseconds(300), [this](const std::string&) { return table.tunnel; },
         [this](std::string line) { lines.push_back(std::move(line)); }, system});
  }

  asio::io_context context;
  Table table;
  std::vector<std::string> lines;
};

TEST_F(AgentCandidatesTest, TheExternalAddressIsAnnouncedAfterTheInterfacesOnlyOnTheReservedPort) {
  auto candidates = make();
  EXPECT_EQ(runToEnd(context, candidates->measure()), std::optional<std::uint16_t>(40000));
  EXPECT_EQ(runToEnd(context, candidates->presenceCandidates()),
            (std::vector<SignalingCandidate>{{"192.168.1.20", 40000, SignalingCandidate::Kind::local},
                                             {"203.0.113.5", 61000, SignalingCandidate::Kind::reflected}}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "external address: port 40000, external 203.0.113.5:61000, mapping endpointIndependent",
                       "presence: 2 addresses, port 40000, external 203.0.113.5:61000, mapping endpointIndependent"}));

  table.listener = 40001;  // the listener ended up elsewhere: the mapping is not its own
  EXPECT_EQ(runToEnd(context, candidates->presenceCandidates()).size(), 1U);
  EXPECT_EQ(lines.back(), "presence: 1 addresses, port 40001, external unknown, mapping endpointIndependent");

  table.listener = std::nullopt;
  EXPECT_TRUE(runToEnd(context, candidates->presenceCandidates()).empty());
  EXPECT_TRUE(runToEnd(context, candidates->latest()).empty());
  EXPECT_EQ(lines.back(), "presence: the service is not published, no addresses to announce");
}

TEST_F(AgentCandidatesTest, ATunnelledRouteWithholdsTheExternalAddress) {
  table.tunnel = "utun3";
  auto candidates = make();
  runToEnd(context, candidates->measure());
  EXPECT_EQ(lines.back(),
            "external address: port 40000, external 203.0.113.5:61000, mapping endpointIndependent, through the "
            "tunnel utun3 \u2014 not announced");
  EXPECT_EQ(runToEnd(context, candidates->presenceCandidates()).size(), 1U);
  EXPECT_EQ(lines.back(), "presence: 1 addresses, port 40000, external withheld: tunnel utun3, mapping endpointIndependent");
}

TEST_F(AgentCandidatesTest, APublicInterfaceAddressIsListedOnceAndAnIpv6ReflectionIsOfItsFamily) {
  table.interfaces = {{transport::CandidateKind::local, transport::AddressFamily::ipv4, "203.0.113.5", 0}};
  table.reserved = table.listener = 61000;
  auto candidates = make();
  runToEnd(context, candidates->measure());
  EXPECT_EQ(runToEnd(context, candidates->presenceCandidates()),
            (std::vector<SignalingCandidate>{{"203.0.113.5", 61000, SignalingCandidate::Kind::local}}));

  table.reflection = transport::ReflectionOutcome{transport::ReflectedEndpoint{"2001:db8::5", 61000},
                                                  AddressMapping::endpointIndependent, 1, std::nullopt};
  runToEnd(context, candidates->measure());
  runToEnd(context, candidates->presenceCandidates());
  const auto latest = runToEnd(context, candidates->latest());
  ASSERT_EQ(latest.size(), 2U);
  EXPECT_EQ(latest[1].family, transport::AddressFamily::ipv6);
}

TEST_F(AgentCandidatesTest, MeasurementsThatLearnNothing) {
  struct Case {
    const char* name;
    std::function<void(Table&)> change;
    std::string line;
  };
  const std::vector<Case> cases{
      {"no reflection", [](Table& t) { t.endpoints.clear(); }, "external address: the node announced no reflection, port 40000"},
      {"no route", [](Table& t) { t.routed = false; }, "external address: no route to the node, port 40000"},
      {"failed", [](Table& t) { t.reflection = std::unexpected(transport::reflection_failure::NoEndpoints{}); },
       "external address: port 40000, external unknown, mapping undetermined"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    table = Table{};
    auto candidates = make();
    runToEnd(context, candidates->measure());  // a good measurement first: the next one starts afresh
    each.change(table);
    EXPECT_EQ(runToEnd(context, candidates->measure()), std::optional<std::uint16_t>(40000));
    EXPECT_EQ(lines.back(), each.line);
    EXPECT_EQ(runToEnd(context, candidates->addressMapping()), AddressMapping::undetermined);
    EXPECT_EQ(runToEnd(context, candidates->presenceCandidates()).size(), 1U);
  }
}

TEST_F(AgentCandidatesTest, AFailedReservationKeepsTheEarlierMeasurement) {
  auto candidates = make();
  runToEnd(context, candidates->measure());
  table.reserved = std::nullopt;
  EXPECT_EQ(runToEnd(context, candidates->measure()), std::nullopt);
  EXPECT_EQ(lines.back(), "external address: no temporary socket, the listener will pick the port");
  EXPECT_EQ(runToEnd(context, candidates->addressMapping()), AddressMapping::endpointIndependent);
  EXPECT_EQ(runToEnd(context, candidates->presenceCandidates()).size(), 2U);
}

}  // namespace
}  // namespace qv::agent
