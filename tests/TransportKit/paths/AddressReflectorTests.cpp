// Reflections against coturn on loopback (127.0.0.1 and 127.0.0.2, started on a free port), a silent
// endpoint, the failures that send nothing, and candidate gathering with its reflection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Concurrency/BlockingIOExecutor.h"
#include "TransportKit/paths/AddressReflector.h"
#include "TransportKit/paths/CandidateGatherer.h"
#include "platform/posix/UniqueFd.h"
#include "support/Harness.h"
#include "support/StunServer.h"

namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using platform::posix::UniqueFd;

// A UDP socket bound to a free port of `host`; it never answers.
UniqueFd boundSocket(const char* host, std::uint16_t& port) {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, host, &address.sin_addr);
  ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return socket;
}

std::uint16_t freePort() {
  std::uint16_t port = 0;
  boundSocket("127.0.0.1", port);
  return port;
}

class AddressReflectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::StunServer::installed()) return;
    // Ready once it answers on both addresses. A loaded machine can take seconds to start it, and the
    // free port can be taken by another process before coturn binds it: then a new one on another port.
    for (int start = 0; start < 3; ++start) {
      servers_ = new test::StunServer({"127.0.0.1", "127.0.0.2"}, freePort());
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (servers_->started() && std::chrono::steady_clock::now() < deadline) {
        const auto outcome = AddressReflector::reflectNow(
            {"127.0.0.1", 0}, {{"127.0.0.1", servers_->port()}, {"127.0.0.2", servers_->port()}}, 200ms);
        if (outcome && outcome->answers == 2) {
          ready_ = true;
          return;
        }
      }
      delete servers_;
      servers_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  void SetUp() override {
    if (!test::StunServer::installed()) GTEST_SKIP() << "coturn (turnserver) is not installed: scripts/setup adds it";
    ASSERT_TRUE(ready_) << "coturn did not answer on 127.0.0.1 and 127.0.0.2 within 20 s, in three starts";
  }
  ReflectionResult reflect(RelayAddress from, std::vector<ReflectedEndpoint> via,
                           std::chrono::nanoseconds window) {
    return concurrency::testing::runToEnd(context_, AddressReflector::reflect(blocking_, from, via, window));
  }

  static test::StunServer* servers_;
  static bool ready_;
  asio::io_context context_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(context_.get_executor(), "test.reflect", 2);
};

test::StunServer* AddressReflectorTest::servers_ = nullptr;
bool AddressReflectorTest::ready_ = false;

TEST_F(AddressReflectorTest, TwoServersSeeOneMappingWithoutANat) {
  const auto local = freePort();
  const auto start = std::chrono::steady_clock::now();
  const auto outcome =
      reflect({"127.0.0.1", local}, {{"127.0.0.1", servers_->port()}, {"127.0.0.2", servers_->port()}}, 2s);
  ASSERT_TRUE(outcome);
  // Every endpoint answered: the collection ended before the window.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(outcome->answers, 2);
  EXPECT_EQ(outcome->mapped, (ReflectedEndpoint{"127.0.0.1", local}));
  EXPECT_EQ(outcome->mapping, AddressMapping::endpointIndependent);
  ASSERT_TRUE(outcome->roundTrip);
  EXPECT_GT(*outcome->roundTrip, 0ns);
}

TEST_F(AddressReflectorTest, SilentAndUnusableEndpointsWaitTheWindow) {
  std::uint16_t silentPort = 0;
  const auto silent = boundSocket("127.0.0.1", silentPort);
  struct Case {
    const char* name;
    std::vector<ReflectedEndpoint> via;
    std::int64_t answers;
  };
  const Case cases[] = {
      {"one silent", {{"127.0.0.1", silentPort}, {"127.0.0.2", servers_->port()}}, 1},
      {"one of the other family", {{"127.0.0.1", servers_->port()}, {"::1", servers_->port()}}, 1},
      {"all silent", {{"127.0.0.1", silentPort}}, 0},
  };
  // Long enough for the answering server to answer on a loaded machine: its answer must fall inside.
  const auto window = 1500ms;
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = reflect({"127.0.0.1", 0}, each.via, window);
    ASSERT_TRUE(outcome);
    EXPECT_GE(std::chrono::steady_clock::now() - start, window);
    EXPECT_EQ(outcome->answers, each.answers);
    EXPECT_EQ(outcome->mapping, AddressMapping::undetermined);
    EXPECT_EQ(outcome->mapped.has_value(), each.answers > 0);
    EXPECT_EQ(outcome->roundTrip.has_value(), each.answers > 0);
  }
  // A window of nothing still sends, and returns at once.
  const auto none = reflect({"127.0.0.1", 0}, {{"127.0.0.1", servers_->port()}}, 0s);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->answers, 0);
}

TEST_F(AddressReflectorTest, FailuresWhenNothingCanBeSent) {
  namespace failure = reflection_failure;
  std::uint16_t taken = 0;
  const auto holder = boundSocket("127.0.0.1", taken);
  struct Case {
    const char* name;
    RelayAddress from;
    std::vector<ReflectedEndpoint> via;
    ReflectionFailure failure;
  };
  const Case cases[] = {
      {"no endpoints", {"127.0.0.1", 0}, {}, failure::NoEndpoints{}},
      {"a host name", {"localhost", 4000}, {{"127.0.0.1", 1}}, failure::MalformedAddress{"localhost", 4000}},
      {"only the other family", {"127.0.0.1", 0}, {{"::1", 3478}}, failure::AddressFamilyMismatch{}},
      {"the last failure counts",
       {"127.0.0.1", 0},
       {{"::1", 3478}, {"stun.invalid", 3478}},
       failure::MalformedAddress{"stun.invalid", 3478}},
      {"a port in use", {"127.0.0.1", taken}, {{"127.0.0.1", 1}}, failure::LocalPortUnavailable{EADDRINUSE}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(reflect(each.from, each.via, 100ms), ReflectionResult(std::unexpected(each.failure)));
  }
}

InterfaceCandidates::System oneInterface() {
  const std::vector<InterfaceEntry> entries{{"eth0", IFF_UP, AddressFamily::ipv4, "192.0.2.20"}};
  return InterfaceCandidates::System{[entries] { return entries; },
                                     [] { return std::optional<std::string>(); },
                                     [](const std::string&) { return false; }};
}

TEST_F(AddressReflectorTest, GatheringAddsTheReflexiveCandidate) {
  const auto port = freePort();
  const NetworkCandidate eth0{CandidateKind::local, AddressFamily::ipv4, "192.0.2.20", port};
  const NetworkCandidate seen{CandidateKind::reflexive, AddressFamily::ipv4, "127.0.0.1", port};
  const CandidateGatherer gatherer{300ms};
  const auto both = concurrency::testing::runToEnd(
      context_,
      gatherer.gather(blocking_, port, {{"127.0.0.2", servers_->port()}, {"127.0.0.1", servers_->port()}},
                      oneInterface()));
  EXPECT_EQ(both.candidates, (std::vector{eth0, seen}));
  EXPECT_EQ(both.mapping, AddressMapping::endpointIndependent);
  EXPECT_TRUE(both.nodeRoundTrip);
  // No endpoints, or a reflection that fails (its port is taken), give the local candidates alone.
  std::uint16_t taken = 0;
  const auto holder = boundSocket("127.0.0.1", taken);
  for (const auto& [localPort, endpoints] :
       std::vector<std::pair<std::uint16_t, std::vector<ReflectedEndpoint>>>{
           {port, {}}, {taken, {{"127.0.0.1", servers_->port()}}}}) {
    const auto alone = concurrency::testing::runToEnd(
        context_, gatherer.gather(blocking_, localPort, endpoints, oneInterface()));
    EXPECT_EQ(alone.candidates.size(), 1u);
    EXPECT_FALSE(alone.mapping);
    EXPECT_FALSE(alone.nodeRoundTrip);
  }
}

TEST(CandidateGatherer, AMappedAddressIsAddedOnceInCandidateOrder) {
  const NetworkCandidate local4{CandidateKind::local, AddressFamily::ipv4, "198.51.100.7", 7000};
  const auto outcome = [](std::string address, std::uint16_t port) {
    return ReflectionOutcome{ReflectedEndpoint{std::move(address), port}, AddressMapping::undetermined, 1,
                             5ms};
  };
  EXPECT_EQ(CandidateGatherer::combine({local4}, outcome("203.0.113.9", 61000)).candidates,
            (std::vector{local4, NetworkCandidate{CandidateKind::reflexive, AddressFamily::ipv4,
                                                  "203.0.113.9", 61000}}));
  EXPECT_EQ(CandidateGatherer::combine({local4}, outcome("2001:db8::9", 61000)).candidates.front(),
            (NetworkCandidate{CandidateKind::reflexive, AddressFamily::ipv6, "2001:db8::9", 61000}));
  // A public address without a NAT is already a local candidate.
  EXPECT_EQ(CandidateGatherer::combine({local4}, outcome("198.51.100.7", 7000)).candidates,
            std::vector{local4});
  const auto silent = CandidateGatherer::combine({local4}, ReflectionOutcome{});
  EXPECT_EQ(silent.mapping, AddressMapping::undetermined);
  EXPECT_FALSE(silent.nodeRoundTrip);
}

}  // namespace
}  // namespace qv::transport
