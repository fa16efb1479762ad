// Interface candidates from tables of interface entries: what is left out, the one IPv6 source, the
// order, and which interfaces are tunnels; and one walk of this machine's own list.
#include <gtest/gtest.h>

#include <net/if.h>

#include "TransportKit/paths/InterfaceCandidates.h"

namespace qv::transport {
namespace {

constexpr unsigned up = IFF_UP;

InterfaceEntry entry(std::string name, std::string address, unsigned flags = up) {
  const auto family = address.find(':') == std::string::npos ? AddressFamily::ipv4 : AddressFamily::ipv6;
  return InterfaceEntry{std::move(name), flags, family, std::move(address)};
}

InterfaceCandidates::System table(std::optional<std::vector<InterfaceEntry>> entries,
                                  std::optional<std::string> source, std::string noHeader = "wg-none") {
  return InterfaceCandidates::System{[entries] { return entries; }, [source] { return source; },
                                     [noHeader](const std::string& name) { return name == noHeader; }};
}

NetworkCandidate local(AddressFamily family, std::string address) {
  return NetworkCandidate{CandidateKind::local, family, std::move(address), 7000};
}

TEST(InterfaceCandidates, KeepsUsableAddressesAndTheRouteSourceOnly) {
  const std::vector<InterfaceEntry> host{
      entry("eth0", "192.168.1.20"),      entry("eth0", "fe80::1"),        entry("eth0", "2001:db8::5"),
      entry("eth0", "2001:db8::6"),       entry("lo", "127.0.0.1", up | IFF_LOOPBACK),
      entry("eth1", "10.0.0.9", 0),       entry("eth2", "169.254.10.2"),   entry("eth2", "127.0.0.2"),
      entry("utun3", "10.8.0.2"),         entry("ipsec0", "10.8.0.3"),     entry("ppp0", "10.8.0.4"),
      entry("gif0", "10.8.0.5"),          entry("stf0", "10.8.0.6"),       entry("awdl0", "10.8.0.7"),
      entry("llw0", "10.8.0.8"),          entry("wg0", "10.8.0.9"),        entry("odd", "10.8.0.10"),
      entry("nonehdr", "10.8.0.11"),      entry("eth3", "192.168.1.20"),   entry("eth3", "172.16.0.4"),
      InterfaceEntry{"eth4", up, std::nullopt, ""},
  };
  const auto both = InterfaceCandidates::gather(7000, table(host, "2001:db8::5", "nonehdr"));
  EXPECT_EQ(both, (std::vector{local(AddressFamily::ipv6, "2001:db8::5"), local(AddressFamily::ipv4, "192.168.1.20"),
                               local(AddressFamily::ipv4, "10.8.0.10"), local(AddressFamily::ipv4, "172.16.0.4")}));
  const auto noRoute = InterfaceCandidates::gather(7000, table(host, std::nullopt, "nonehdr"));
  EXPECT_EQ(noRoute.size(), 3u);
  EXPECT_EQ(noRoute.front().family, AddressFamily::ipv4);
  EXPECT_TRUE(InterfaceCandidates::gather(7000, table(std::nullopt, "2001:db8::5")).empty());
}

TEST(InterfaceCandidates, Tunnels) {
  const auto system = table(std::vector{entry("utun3", "10.8.0.2"), entry("en0", "10.8.0.3"),
                                        entry("wg-none", "10.8.0.4", 0)},
                            std::nullopt);
  struct Case {
    const char* address;
    std::optional<std::string> tunnel;
  };
  const Case cases[] = {{"10.8.0.2", "utun3"}, {"10.8.0.3", std::nullopt}, {"10.8.0.4", "wg-none"}, {"10.9.9.9", std::nullopt}};
  for (const auto& each : cases) EXPECT_EQ(InterfaceCandidates::tunnelInterface(each.address, system), each.tunnel);
  for (const auto* name : {"utun0", "ipsec1", "ppp0", "gif0", "stf0", "tun0", "tap1", "wg0", "wg-none"})
    EXPECT_TRUE(InterfaceCandidates::isTunnel(name, system)) << name;
  for (const auto* name : {"en0", "awdl0", "bridge0", "eth0"}) EXPECT_FALSE(InterfaceCandidates::isTunnel(name, system)) << name;
}

TEST(InterfaceCandidates, ThisMachinesListGivesNoLoopbackOrLinkLocalAddress) {
  for (const auto& candidate : InterfaceCandidates::gather(7000)) {
    EXPECT_EQ(candidate.port, 7000);
    EXPECT_FALSE(candidate.address.starts_with("127.") || candidate.address.starts_with("fe80:")) << candidate.address;
  }
  EXPECT_FALSE(InterfaceCandidates::tunnelInterface("127.0.0.1"));
  EXPECT_FALSE(InterfaceCandidates::isTunnel("lo"));
}

}  // namespace
}  // namespace qv::transport
