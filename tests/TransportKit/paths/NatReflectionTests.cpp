// Address reflection through a NAT in network namespaces, against coturn in the peer's namespace at two
// addresses: plain masquerading maps one port for both servers, fully-random masquerading a port for each.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TransportKit/paths/AddressReflector.h"
#include "support/NatNamespaces.h"
#include "support/StunServer.h"

namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using testing::NatNamespaces;

constexpr std::uint16_t stunPort = 3478;

class NatReflectionTest : public ::testing::TestWithParam<NatNamespaces::Mapping> {};

TEST_P(NatReflectionTest, TheMappingClassOfTheNat) {
  if (const auto reason = NatNamespaces::unavailable()) GTEST_SKIP() << *reason;
  if (!std::filesystem::exists("/usr/bin/turnserver"))
    GTEST_SKIP() << "coturn (turnserver) is missing: scripts/setup adds it";
  NatNamespaces nat(GetParam());
  ASSERT_FALSE(nat.failure()) << "setting up the namespaces failed at: " << *nat.failure();
  std::unique_ptr<test::StunServer> coturn;
  nat.inPeer([&] {
    coturn = std::make_unique<test::StunServer>(
        std::vector<std::string>{NatNamespaces::peerAddress, NatNamespaces::secondPeerAddress}, stunPort);
  });
  ASSERT_TRUE(coturn->started());
  const std::vector<ReflectedEndpoint> endpoints{{NatNamespaces::peerAddress, stunPort},
                                                 {NatNamespaces::secondPeerAddress, stunPort}};
  std::optional<ReflectionOutcome> outcome;
  for (int attempt = 0; attempt < 200 && !(outcome && outcome->answers == 2); ++attempt) {
    auto reflected = AddressReflector::reflectNow({NatNamespaces::hostAddress, 0}, endpoints, 100ms);
    if (reflected) outcome = *reflected;
  }
  coturn.reset();
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->answers, 2);
  ASSERT_TRUE(outcome->mapped);
  EXPECT_EQ(outcome->mapped->address, NatNamespaces::routerOutside);
  EXPECT_EQ(outcome->mapping, GetParam() == NatNamespaces::Mapping::endpointIndependent
                                  ? AddressMapping::endpointIndependent
                                  : AddressMapping::endpointDependent);
}

INSTANTIATE_TEST_SUITE_P(Masquerading, NatReflectionTest,
                         ::testing::Values(NatNamespaces::Mapping::endpointIndependent,
                                           NatNamespaces::Mapping::endpointDependent),
                         [](const auto& info) {
                           return info.param == NatNamespaces::Mapping::endpointIndependent
                                      ? "EndpointIndependent"
                                      : "EndpointDependent";
                         });

}  // namespace
}  // namespace qv::transport
