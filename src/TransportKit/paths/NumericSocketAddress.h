// Socket addresses from numeric text and back, never asking a name server.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qv::transport {

// A raw socket address as the system takes it (the link layer's SocketAddress is address bytes and a port).
struct NumericSocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;

  // A literal IPv4 or IPv6 address and a port; a host name never resolves.
  static std::optional<NumericSocketAddress> resolve(const std::string& host, std::uint16_t port);
  static std::optional<std::string> numericHost(const sockaddr* address, socklen_t length);
  std::optional<std::string> numericHost() const;
  std::uint16_t port() const;
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

}  // namespace qv::transport
