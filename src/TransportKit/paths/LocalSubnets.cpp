// Subnets from getifaddrs, masks from prefix lengths, and membership under a mask.
#include "TransportKit/paths/LocalSubnets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace qv::transport {

namespace {

std::vector<std::uint8_t> bytesOf(const sockaddr* address, int family) {
  if (!address || address->sa_family != family) return {};
  if (family == AF_INET) {
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
    return {bytes, bytes + 4};
  }
  const auto* bytes =
      reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return {bytes, bytes + 16};
}

std::vector<std::uint8_t> maskOf(std::size_t length, std::int64_t prefixLength) {
  auto left = std::clamp<std::int64_t>(prefixLength, 0, 8 * static_cast<std::int64_t>(length));
  std::vector<std::uint8_t> mask(length, 0);
  for (auto& byte : mask) {
    const auto bits = std::min<std::int64_t>(left, 8);
    byte = static_cast<std::uint8_t>(0xFF00 >> bits);
    left -= bits;
  }
  return mask;
}

bool within(const std::vector<std::uint8_t>& address, const std::vector<std::uint8_t>& network,
            const std::vector<std::uint8_t>& mask) {
  if (network.size() != address.size()) return false;
  const auto length = std::min(mask.size(), address.size());
  for (std::size_t index = 0; index < length; ++index)
    if (((network[index] ^ address[index]) & mask[index]) != 0) return false;
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> CandidateReach::addressBytes(const std::string& address) {
  std::uint8_t buffer[16] = {};
  if (::inet_pton(AF_INET, address.c_str(), buffer) == 1)
    return std::vector<std::uint8_t>(buffer, buffer + 4);
  if (::inet_pton(AF_INET6, address.c_str(), buffer) == 1)
    return std::vector<std::uint8_t>(buffer, buffer + 16);
  return std::nullopt;
}

std::optional<LocalSubnets::Subnet> LocalSubnets::Subnet::make(const std::string& address,
                                                               std::int64_t prefixLength) {
  auto bytes = CandidateReach::addressBytes(address);
  if (!bytes) return std::nullopt;
  auto mask = maskOf(bytes->size(), prefixLength);
  return Subnet{std::move(*bytes), std::move(mask)};
}

LocalSubnets LocalSubnets::of(const std::vector<Entry>& entries, const InterfaceCandidates::System& system) {
  LocalSubnets subnets;
  for (const auto& entry : entries) {
    if (!(entry.flags & IFF_UP) || (entry.flags & IFF_LOOPBACK)) continue;
    if ((entry.address.size() != 4 && entry.address.size() != 16) || entry.netmask.empty()) continue;
    if (InterfaceCandidates::isTunnel(entry.name, system)) {
      if (entry.address.size() == 4) subnets.hasTunnel = true;
      continue;
    }
    subnets.subnets.push_back(Subnet{entry.address, entry.netmask});
  }
  return subnets;
}

LocalSubnets LocalSubnets::current() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<Entry> entries;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    entries.push_back(Entry{entry->ifa_name ? entry->ifa_name : "", entry->ifa_flags,
                            bytesOf(entry->ifa_addr, family), bytesOf(entry->ifa_netmask, family)});
  }
  ::freeifaddrs(list);
  return of(entries);
}

bool LocalSubnets::contains(const std::string& address) const {
  const auto bytes = CandidateReach::addressBytes(address);
  if (!bytes) return false;
  if (hasTunnel && bytes->size() == 4) return true;
  return std::any_of(subnets.begin(), subnets.end(),
                     [&](const Subnet& subnet) { return within(*bytes, subnet.address, subnet.mask); });
}

bool CandidateReach::isPublic(CandidateKind kind, const std::string& address) {
  if (kind == CandidateKind::reflexive) return true;
  const auto bytes = addressBytes(address);
  if (!bytes) return false;
  if (bytes->size() == 16) return ((*bytes)[0] & 0xE0) == 0x20;
  return std::none_of(nonPublicRanges.begin(), nonPublicRanges.end(), [&](const auto& range) {
    const auto subnet = LocalSubnets::Subnet::make(std::string(range.first), range.second);
    return within(*bytes, subnet->address, subnet->mask);
  });
}

bool CandidateReach::isReachable(CandidateKind kind, const std::string& address, const LocalSubnets& within) {
  return isPublic(kind, address) || within.contains(address);
}

}  // namespace qv::transport
