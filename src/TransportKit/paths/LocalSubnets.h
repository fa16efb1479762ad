// Whether a peer's candidate address is worth trying from here: the subnets of this computer's own
// interfaces, whether an IPv4 tunnel is up, and which addresses are publicly routable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TransportKit/paths/InterfaceCandidates.h"
#include "TransportKit/paths/NetworkCandidate.h"

namespace qv::transport {

struct LocalSubnets {
  struct Subnet {
    // 4 or 16 bytes, and the netmask in the same form.
    std::vector<std::uint8_t> address;
    std::vector<std::uint8_t> mask;

    // None when the text is not a numeric address; the prefix length is clamped to the address's bits.
    static std::optional<Subnet> make(const std::string& address, std::int64_t prefixLength);
    friend bool operator==(const Subnet&, const Subnet&) = default;
  };

  // One address of the interface list, as getifaddrs gives it.
  struct Entry {
    std::string name;
    unsigned flags = 0;
    std::vector<std::uint8_t> address;
    std::vector<std::uint8_t> netmask;
  };

  std::vector<Subnet> subnets;
  // Some tunnel carries an IPv4 address: any IPv4 address may then be reached through it.
  bool hasTunnel = false;

  static LocalSubnets current();
  // Up, not loopback, with address and netmask; tunnels add no subnet.
  static LocalSubnets of(const std::vector<Entry>& entries,
                         const InterfaceCandidates::System& system = InterfaceCandidates::System::live());
  // Numeric text only.
  bool contains(const std::string& address) const;
  friend bool operator==(const LocalSubnets&, const LocalSubnets&) = default;
};

struct CandidateReach {
  static constexpr std::array<std::pair<std::string_view, int>, 7> nonPublicRanges{{{"10.0.0.0", 8},
                                                                                    {"172.16.0.0", 12},
                                                                                    {"192.168.0.0", 16},
                                                                                    {"100.64.0.0", 10},
                                                                                    {"169.254.0.0", 16},
                                                                                    {"127.0.0.0", 8},
                                                                                    {"0.0.0.0", 8}}};

  // 4 bytes for IPv4 text, 16 for IPv6; a host name is never resolved.
  static std::optional<std::vector<std::uint8_t>> addressBytes(const std::string& address);
  // A reflexive candidate is public whatever its address.
  static bool isPublic(CandidateKind kind, const std::string& address);
  static bool isReachable(CandidateKind kind, const std::string& address, const LocalSubnets& within);
};

}  // namespace qv::transport
