// Which local address and port the system gave a connection, at once or by polling briefly.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Concurrency/Async.h"
#include "TransportKit/LinkConnection.h"

namespace qv::transport {

struct ConnectionLocalPort {
  using HostAndPort = std::pair<std::string, std::uint16_t>;
  static constexpr std::chrono::milliseconds defaultTimeout{500};
  static constexpr std::chrono::milliseconds defaultInterval{2};

  // None until the connection has a local address with a port other than 0.
  static std::optional<HostAndPort> current(const LinkConnection& connection);
  // Reads at once, then after every pause until the time limit, and once more after it. Cancellation does
  // not shorten the wait: the time limit alone bounds it.
  static concurrency::Async<std::optional<HostAndPort>> wait(
      std::shared_ptr<const LinkConnection> connection, std::chrono::nanoseconds timeout = defaultTimeout,
      std::chrono::nanoseconds interval = defaultInterval);
  // Numeric text of 4 or 16 address bytes.
  static std::string hostText(const SocketAddress& address);
};

}  // namespace qv::transport
