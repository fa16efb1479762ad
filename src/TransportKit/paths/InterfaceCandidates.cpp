// getifaddrs walked for candidates and tunnels; a tunnel is known by its name or by a link type without
// a header.
#include "TransportKit/paths/InterfaceCandidates.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "TransportKit/paths/RelayPacket.h"

namespace qv::transport {

namespace {

bool hasAnyPrefix(std::string_view name, auto prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [name](std::string_view prefix) { return name.starts_with(prefix); });
}

bool excluded(std::string_view address) {
  return address.starts_with("fe80:") || address.find('%') != std::string_view::npos ||
         address.starts_with("169.254.") || address == "::1" || address.starts_with("127.");
}

std::optional<std::vector<InterfaceEntry>> systemInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceEntry> entries;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    InterfaceEntry made{entry->ifa_name ? entry->ifa_name : "", entry->ifa_flags, std::nullopt, {}};
    const sockaddr* address = entry->ifa_addr;
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET &&
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text)) {
      made.family = AddressFamily::ipv4;
      made.address = text;
    } else if (address && address->sa_family == AF_INET6 &&
               ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                           sizeof text)) {
      made.family = AddressFamily::ipv6;
      made.address = text;
    }
    entries.push_back(std::move(made));
  }
  ::freeifaddrs(list);
  return entries;
}

std::optional<std::string> systemIpv6Source() {
  auto source = RelayAddress::localAddress(std::string(InterfaceCandidates::routeProbeHost),
                                           InterfaceCandidates::routeProbePort, 0);
  if (!source) return std::nullopt;
  return std::move(source->host);
}

bool systemCarriesNoLinkHeader(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name.starts_with('.')) return false;
  std::ifstream type("/sys/class/net/" + name + "/type");
  int value = -1;
  return (type >> value) && value == ARPHRD_NONE;
}

}  // namespace

const InterfaceCandidates::System& InterfaceCandidates::System::live() {
  static const System system{systemInterfaces, systemIpv6Source, systemCarriesNoLinkHeader};
  return system;
}

bool InterfaceCandidates::isTunnel(const std::string& name, const System& system) {
  return hasAnyPrefix(name, tunnelPrefixes) || system.carriesNoLinkHeader(name);
}

std::vector<NetworkCandidate> InterfaceCandidates::gather(std::uint16_t port, const System& system) {
  const auto entries = system.interfaces();
  if (!entries) return {};
  std::vector<NetworkCandidate> candidates;
  std::set<std::string> seen;
  for (const auto& entry : *entries) {
    if (!(entry.flags & IFF_UP) || (entry.flags & IFF_LOOPBACK)) continue;
    if (!entry.family) continue;
    if (hasAnyPrefix(entry.name, directLinkPrefixes) || isTunnel(entry.name, system)) continue;
    if (excluded(entry.address) || !seen.insert(entry.address).second) continue;
    candidates.push_back(NetworkCandidate{CandidateKind::local, *entry.family, entry.address, port});
  }
  const auto source = system.ipv6Source();
  std::erase_if(candidates, [&source](const NetworkCandidate& candidate) {
    return candidate.family == AddressFamily::ipv6 && candidate.address != source;
  });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const NetworkCandidate& first, const NetworkCandidate& second) {
                     return first.rank() < second.rank();
                   });
  return candidates;
}

std::optional<std::string> InterfaceCandidates::tunnelInterface(const std::string& address, const System& system) {
  const auto entries = system.interfaces();
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    if (!entry.family || entry.address != address) continue;
    if (isTunnel(entry.name, system)) return entry.name;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace qv::transport
