// The texts that say where a device's connection came from: the remote address, whether a host is on
// the local network, and the kind of path the connection took.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace qv::app {

namespace RemoteEndpointCase {
// An address or host name with a port; the host keeps its zone suffix ("fe80::1%eth0").
struct hostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const hostPort&, const hostPort&) = default;
};
// Any other kind of endpoint (a service name, a local socket path), as its own text.
struct other {
  std::string text;
  friend bool operator==(const other&, const other&) = default;
};
}  // namespace RemoteEndpointCase

using RemoteEndpoint = std::variant<RemoteEndpointCase::hostPort, RemoteEndpointCase::other>;

// The host alone for a host-and-port endpoint, the endpoint's own text otherwise, and
// "an unknown address" without one.
std::string remoteAddressText(const std::optional<RemoteEndpoint>& endpoint);

// Private, link-local and loopback prefixes of the host text as written; no address parsing.
bool isLocalNetworkHost(std::string_view host);

// "relay" when the port is one of the relay's, else "local network" or "the internet" by the host
// without its zone; "unknown" without a host-and-port endpoint.
std::string connectionPathText(const std::optional<RemoteEndpoint>& endpoint, const std::set<std::uint16_t>& relayPorts);

}  // namespace qv::app
