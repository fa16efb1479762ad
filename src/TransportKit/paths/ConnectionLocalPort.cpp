// Reads of the connection's local address, spaced on the boot clock.
#include "TransportKit/paths/ConnectionLocalPort.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "TransportKit/SuspendClock.h"

namespace qv::transport {

std::string ConnectionLocalPort::hostText(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = address.address.size() == 4 ? AF_INET : AF_INET6;
  if (address.address.size() != 4 && address.address.size() != 16) return {};
  if (!::inet_ntop(family, address.address.data(), text, sizeof text)) return {};
  return text;
}

std::optional<ConnectionLocalPort::HostAndPort> ConnectionLocalPort::current(
    const LinkConnection& connection) {
  const auto local = connection.localAddress();
  if (!local || local->port == 0) return std::nullopt;
  return HostAndPort{hostText(*local), local->port};
}

concurrency::Async<std::optional<ConnectionLocalPort::HostAndPort>> ConnectionLocalPort::wait(
    std::shared_ptr<const LinkConnection> connection, std::chrono::nanoseconds timeout,
    std::chrono::nanoseconds interval) {
  const auto deadline = bootClockNow() + timeout;
  while (bootClockNow() < deadline) {
    if (auto found = current(*connection)) co_return found;
    co_await sleepCountingSuspend(interval, {});
  }
  co_return current(*connection);
}

}  // namespace qv::transport
