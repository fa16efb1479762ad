// The classification in its fixed order of rules, over getifaddrs' view of the interfaces.
#include "TransportKit/paths/ConnectionOrigin.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>

namespace qv::transport {

namespace {

std::vector<std::uint8_t> bytesOf(const sockaddr* address) {
  if (!address) return {};
  if (address->sa_family == AF_INET) {
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    return {bytes, bytes + 4};
  }
  if (address->sa_family == AF_INET6) {
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return {bytes, bytes + 16};
  }
  return {};
}

bool isV4Mapped(const std::vector<std::uint8_t>& address) {
  return address.size() == 16 &&
         std::all_of(address.begin(), address.begin() + 10, [](auto b) { return b == 0; }) &&
         address[10] == 0xFF && address[11] == 0xFF;
}

bool isLoopback(const std::vector<std::uint8_t>& address) {
  if (address.size() == 4) return address[0] == 127;
  static const std::vector<std::uint8_t> v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return address == v6Loopback;
}

bool isLinkLocal(const std::vector<std::uint8_t>& address) {
  if (address.size() == 4) return address[0] == 169 && address[1] == 254;
  return address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
}

bool startsWithAny(std::string_view name, auto prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [name](std::string_view prefix) { return name.starts_with(prefix); });
}

}  // namespace

bool InterfaceAddress::holds(const std::vector<std::uint8_t>& peer) const {
  if (address.size() != peer.size() || prefixLength <= 0) return false;
  const auto bits = std::min<std::int64_t>(prefixLength, 8 * static_cast<std::int64_t>(peer.size()));
  const auto whole = static_cast<std::size_t>(bits / 8);
  if (!std::equal(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(whole), peer.begin()))
    return false;
  const auto rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (address[whole] & mask) == (peer[whole] & mask);
}

std::vector<InterfaceAddress> InterfaceAddress::all() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddress> addresses;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!(entry->ifa_flags & IFF_UP)) continue;
    auto address = bytesOf(entry->ifa_addr);
    if (address.empty()) continue;
    std::int64_t prefix = 0;
    for (const auto byte : bytesOf(entry->ifa_netmask)) prefix += std::popcount(byte);
    addresses.push_back(InterfaceAddress{entry->ifa_name ? entry->ifa_name : "", std::move(address), prefix,
                                         (entry->ifa_flags & IFF_POINTOPOINT) != 0});
  }
  ::freeifaddrs(list);
  return addresses;
}

ConnectionOrigin ConnectionOriginClassifier::classify(std::vector<std::uint8_t> address,
                                                      const std::optional<std::string>& interface,
                                                      const std::vector<InterfaceAddress>& addresses,
                                                      const InterfaceCandidates::System& system) {
  if (isV4Mapped(address)) address = std::vector<std::uint8_t>(address.begin() + 12, address.end());
  if ((address.size() != 4 && address.size() != 16) || isLoopback(address)) return ConnectionOrigin::outside;
  std::string name;
  if (interface) {
    name = *interface;
  } else {
    const auto holder = std::find_if(addresses.begin(), addresses.end(),
                                     [&](const InterfaceAddress& each) { return each.holds(address); });
    if (holder == addresses.end()) return ConnectionOrigin::outside;
    name = holder->interface;
  }
  if (InterfaceCandidates::isTunnel(name, system)) return ConnectionOrigin::outside;
  std::vector<const InterfaceAddress*> own;
  for (const auto& each : addresses)
    if (each.interface == name) own.push_back(&each);
  if (std::any_of(own.begin(), own.end(), [](const auto* each) { return each->isPointToPoint; }))
    return ConnectionOrigin::outside;
  if (startsWithAny(name, InterfaceCandidates::directLinkPrefixes)) return ConnectionOrigin::localNetwork;
  if (isLinkLocal(address)) return ConnectionOrigin::localNetwork;
  if (std::any_of(own.begin(), own.end(), [&](const auto* each) { return each->holds(address); }))
    return ConnectionOrigin::localNetwork;
  return ConnectionOrigin::outside;
}

std::optional<std::string> ConnectionOriginClassifier::arrivalInterface(
    const SocketAddress& local, const std::vector<InterfaceAddress>& addresses) {
  auto address = local.address;
  if (isV4Mapped(address)) address = std::vector<std::uint8_t>(address.begin() + 12, address.end());
  const auto holder = std::find_if(addresses.begin(), addresses.end(),
                                   [&](const InterfaceAddress& each) { return each.address == address; });
  if (holder == addresses.end()) return std::nullopt;
  return holder->interface;
}

ConnectionOrigin ConnectionOriginClassifier::classify(const std::optional<SocketAddress>& peer,
                                                      const std::optional<SocketAddress>& local,
                                                      const std::vector<InterfaceAddress>& addresses,
                                                      const InterfaceCandidates::System& system) {
  if (!peer) return ConnectionOrigin::outside;
  const auto interface = local ? arrivalInterface(*local, addresses) : std::nullopt;
  return classify(peer->address, interface, addresses, system);
}

ConnectionOrigin ConnectionOriginClassifier::classify(const LinkConnection& connection) {
  return classify(connection.remoteAddress(), connection.localAddress(), InterfaceAddress::all());
}

}  // namespace qv::transport
