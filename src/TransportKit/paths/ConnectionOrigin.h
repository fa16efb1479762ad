// Whether a connected peer sits on this computer's own local network or reaches it from outside, from
// the peer's address, the interface its traffic arrives on and the prefixes of this computer's interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TransportKit/LinkConnection.h"
#include "TransportKit/paths/InterfaceCandidates.h"
#include "core/Enum.h"

namespace qv::transport {

QV_ENUM(ConnectionOrigin, localNetwork, outside)

// One IPv4 or IPv6 address of an interface that is up, loopback included.
struct InterfaceAddress {
  std::string interface;
  // 4 or 16 bytes.
  std::vector<std::uint8_t> address;
  // The one-bits of the netmask.
  std::int64_t prefixLength = 0;
  bool isPointToPoint = false;

  // Read afresh on every call; empty when the list cannot be read.
  static std::vector<InterfaceAddress> all();
  // Whether this entry's prefix holds `peer` (of the same length); a prefix of 0 holds nothing.
  bool holds(const std::vector<std::uint8_t>& peer) const;
  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

struct ConnectionOriginClassifier {
  // Tunnels and point-to-point links are outside; peer-to-peer wireless links and link-local peers are
  // local; loopback peers are outside. Without an interface name, the interface whose prefix holds the
  // peer stands in.
  static ConnectionOrigin classify(
      std::vector<std::uint8_t> address, const std::optional<std::string>& interface,
      const std::vector<InterfaceAddress>& addresses,
      const InterfaceCandidates::System& system = InterfaceCandidates::System::live());
  // The interface whose address is `local`, the address a connection's datagrams arrive at (from their
  // packet info); none when no interface holds it.
  static std::optional<std::string> arrivalInterface(const SocketAddress& local,
                                                     const std::vector<InterfaceAddress>& addresses);
  // A connection from its two ends: without a peer address it is outside; without an arrival interface
  // the prefixes decide.
  static ConnectionOrigin classify(
      const std::optional<SocketAddress>& peer, const std::optional<SocketAddress>& local,
      const std::vector<InterfaceAddress>& addresses,
      const InterfaceCandidates::System& system = InterfaceCandidates::System::live());
  // A live connection, over this computer's interfaces as they are now.
  static ConnectionOrigin classify(const LinkConnection& connection);
};

}  // namespace qv::transport
