// Masks from prefix lengths, membership, the subnets of an interface table with its tunnels, and which
// candidate addresses count as public.
#include <gtest/gtest.h>

#include <net/if.h>

#include "TransportKit/paths/LocalSubnets.h"

namespace qv::transport {
namespace {

const InterfaceCandidates::System byName{[] { return std::optional<std::vector<InterfaceEntry>>(); },
                                         [] { return std::optional<std::string>(); },
                                         [](const std::string&) { return false; }};

TEST(LocalSubnets, MasksFromPrefixLengths) {
  using Mask = std::vector<std::uint8_t>;
  const std::pair<std::int64_t, Mask> cases[] = {
      {24, {0xFF, 0xFF, 0xFF, 0x00}},
      {30, {0xFF, 0xFF, 0xFF, 0xFC}},
      {40, {0xFF, 0xFF, 0xFF, 0xFF}},
      {-3, {0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& [prefix, mask] : cases)
    EXPECT_EQ(LocalSubnets::Subnet::make("192.168.1.0", prefix)->mask, mask);
  EXPECT_FALSE(LocalSubnets::Subnet::make("router.local", 24));
}

TEST(LocalSubnets, Membership) {
  const LocalSubnets home{{*LocalSubnets::Subnet::make("192.168.1.0", 24)}, false};
  EXPECT_TRUE(home.contains("192.168.1.77"));
  EXPECT_FALSE(home.contains("192.168.2.1"));
  EXPECT_FALSE(home.contains("fd00::1"));
  EXPECT_FALSE(home.contains("printer"));
  const LocalSubnets tunnelled{{*LocalSubnets::Subnet::make("2001:db8::", 64)}, true};
  EXPECT_TRUE(tunnelled.contains("203.0.113.8"));
  EXPECT_TRUE(tunnelled.contains("2001:db8::5"));
  EXPECT_FALSE(tunnelled.contains("2001:db9::5"));
}

TEST(LocalSubnets, TunnelsAndLoopbackAddNoSubnet) {
  const std::vector<std::uint8_t> v6(16, 0x20);
  const std::vector<std::uint8_t> v6Mask(16, 0xFF);
  const std::vector<LocalSubnets::Entry> entries{
      {"utun4", IFF_UP, {10, 8, 0, 2}, {255, 255, 255, 0}},
      {"utun0", IFF_UP, v6, v6Mask},
      {"lo", IFF_UP | IFF_LOOPBACK, {127, 0, 0, 1}, {255, 0, 0, 0}},
      {"eth1", 0, {10, 0, 0, 1}, {255, 0, 0, 0}},
      {"eth0", IFF_UP, {192, 168, 1, 20}, {255, 255, 255, 0}},
  };
  const auto subnets = LocalSubnets::of(entries, byName);
  EXPECT_TRUE(subnets.hasTunnel);
  EXPECT_EQ(subnets.subnets, (std::vector<LocalSubnets::Subnet>{{{192, 168, 1, 20}, {255, 255, 255, 0}}}));
  EXPECT_FALSE(LocalSubnets::of({entries[1], entries[2]}, byName).hasTunnel);
}

TEST(CandidateReach, PublicAddresses) {
  for (const char* address : {"10.1.2.3", "172.31.255.255", "192.168.0.1", "100.64.0.1", "169.254.1.1",
                              "127.0.0.1", "0.1.2.3", "fd00::1", "fe80::1", "::", "not an address"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(CandidateReach::isPublic(CandidateKind::local, address));
  }
  for (const char* address : {"172.32.0.1", "100.128.0.1", "203.0.113.8", "2001:db8::1"}) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(CandidateReach::isPublic(CandidateKind::local, address));
  }
  EXPECT_TRUE(CandidateReach::isPublic(CandidateKind::reflexive, "10.1.2.3"));
  const LocalSubnets tenNet{{*LocalSubnets::Subnet::make("10.0.0.0", 8)}, false};
  EXPECT_TRUE(CandidateReach::isReachable(CandidateKind::local, "10.0.0.5", tenNet));
  EXPECT_FALSE(CandidateReach::isReachable(CandidateKind::local, "10.0.0.5", LocalSubnets{}));
}

}  // namespace
}  // namespace qv::transport
