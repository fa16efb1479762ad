// This computer's own addresses as direct-path candidates, and which interfaces are tunnels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TransportKit/paths/NetworkCandidate.h"

namespace qv::transport {

// One entry of the interface address list, as the system lists it.
struct InterfaceEntry {
  std::string name;
  unsigned flags = 0;
  // Only IPv4 and IPv6 addresses that format to numeric text; none for every other entry.
  std::optional<AddressFamily> family;
  std::string address;
};

struct InterfaceCandidates {
  // Where the interface list and the route come from; tests feed tables.
  struct System {
    // None when the list cannot be read.
    std::function<std::optional<std::vector<InterfaceEntry>>()> interfaces;
    // The source address the system would use towards the public IPv6 internet.
    std::function<std::optional<std::string>()> ipv6Source;
    // True for an interface without a link-layer header (tun devices, WireGuard).
    std::function<bool(const std::string& name)> carriesNoLinkHeader;

    static const System& live();
  };

  // Names of tunnels: the host's usual kinds and Linux's own.
  static constexpr std::array<std::string_view, 11> tunnelPrefixes{"utun", "ipsec", "ppp", "gif", "stf", "tun",
                                                                   "tap",  "wg",    "vti", "gre", "ipip"};
  // Peer-to-peer wireless links, never candidates.
  static constexpr std::array<std::string_view, 2> directLinkPrefixes{"awdl", "llw"};
  // Only asked which IPv6 source the system would use; nothing is sent there.
  static constexpr std::string_view routeProbeHost = "2001:4860:4860::8888";
  static constexpr std::uint16_t routeProbePort = 443;

  // One local candidate per usable address with `port`: at most one IPv6 address (the route's source),
  // then the IPv4 addresses in interface order.
  static std::vector<NetworkCandidate> gather(std::uint16_t port, const System& system = System::live());
  static bool isTunnel(const std::string& name, const System& system = System::live());
  // The tunnel interface holding the numeric local `address`, if a tunnel holds it.
  static std::optional<std::string> tunnelInterface(const std::string& address,
                                                    const System& system = System::live());
};

}  // namespace qv::transport
