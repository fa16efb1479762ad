// getaddrinfo and getnameinfo held to numeric forms, and the route's source address found by connecting
// a datagram socket, which sends nothing.
#include "TransportKit/paths/NumericSocketAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "TransportKit/paths/RelayPacket.h"
#include "core/Text.h"
#include "platform/posix/UniqueFd.h"

namespace qv::transport {

std::optional<NumericSocketAddress> NumericSocketAddress::resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const auto service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  if (!found) return std::nullopt;
  NumericSocketAddress address;
  const auto length = std::min<std::size_t>(found->ai_addrlen, sizeof address.storage);
  std::memcpy(&address.storage, found->ai_addr, length);
  address.length = static_cast<socklen_t>(length);
  address.family = found->ai_family;
  ::freeaddrinfo(found);
  return address;
}

std::optional<std::string> NumericSocketAddress::numericHost(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return std::nullopt;
  return qv::text::sanitizeUtf8(std::string(host, ::strnlen(host, sizeof host)));
}

std::optional<std::string> NumericSocketAddress::numericHost() const {
  return numericHost(address(), length);
}

std::uint16_t NumericSocketAddress::port() const {
  if (family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

std::optional<RelayAddress> RelayAddress::localAddress(const std::string& host, std::uint16_t port,
                                                       std::uint16_t localPort) {
  const auto destination = NumericSocketAddress::resolve(host, port);
  if (!destination) return std::nullopt;
  const platform::posix::UniqueFd probe(::socket(destination->family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe) return std::nullopt;
  if (::connect(probe.get(), destination->address(), destination->length) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  auto text = NumericSocketAddress::numericHost(reinterpret_cast<const sockaddr*>(&local), length);
  if (!text) return std::nullopt;
  return RelayAddress{std::move(*text), localPort};
}

}  // namespace qv::transport
