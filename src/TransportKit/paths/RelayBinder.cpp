// The binder's socket work runs on the blocking executor; every path closes its socket.
#include "TransportKit/paths/RelayBinder.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "Concurrency/BlockingIOExecutor.h"
#include "TransportKit/SuspendClock.h"
#include "TransportKit/paths/NumericSocketAddress.h"
#include "platform/posix/UniqueFd.h"

namespace qv::transport {

namespace {

namespace failure = relay_binding_failure;
using platform::posix::UniqueFd;

// Failures carry errno as the failing call left it; they are made where they are returned, so no failure
// value holding text is copied around (g++ 12 misreads such copies).
UniqueFd datagramSocket(int family) {
  UniqueFd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  const int reuse = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  return socket;
}

// 0, or the send's errno.
int sendBind(int socket, const RelayToken& token, const NumericSocketAddress& to) {
  const auto packet = RelayFraming::encode(relay_packet::Bind{token});
  if (::sendto(socket, packet.data.data(), packet.size(), 0, to.address(), to.length) <= 0) return errno;
  return 0;
}

}  // namespace

std::optional<RelayBindCode> RelayBinder::awaitResult(int socket, const RelayToken& token) {
  const auto deadline = bootClockNow() + answerWindow;
  while (bootClockNow() < deadline) {
    // Below a microsecond the time-out would read as none at all: wait the one microsecond instead.
    const auto left = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - bootClockNow()).count(), 1);
    timeval limit{static_cast<time_t>(left / 1'000'000), static_cast<suseconds_t>(left % 1'000'000)};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::uint8_t buffer[RelayFraming::packetLength];
    const auto received = ::recv(socket, buffer, sizeof buffer, 0);
    if (received < 1) return std::nullopt;
    const auto packet =
        RelayFraming::decode(qv::Bytes(std::span(buffer, static_cast<std::size_t>(received))));
    const auto* answer = packet ? std::get_if<relay_packet::BindResult>(&*packet) : nullptr;
    if (answer && answer->token == token) return answer->code;
  }
  return std::nullopt;
}

std::expected<std::uint16_t, RelayBindingFailure> RelayBinder::bindFromOwnPortNow(const RelayToken& token,
                                                                                  const RelayAddress& to) {
  const auto remote = NumericSocketAddress::resolve(to.host, to.port);
  if (!remote) return std::unexpected(failure::MalformedAddress{to});
  const auto socket = datagramSocket(remote->family);
  if (!socket) return std::unexpected(failure::SocketUnavailable{errno});
  if (const int error = sendBind(socket.get(), token, *remote); error != 0)
    return std::unexpected(failure::SendFailed{error});
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  const int named = ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &length);
  const int error = errno;
  std::uint16_t port = 0;
  if (named == 0 && local.ss_family == AF_INET)
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
  if (named == 0 && local.ss_family == AF_INET6)
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
  if (port == 0) return std::unexpected(failure::LocalPortUnavailable{error});
  return port;
}

std::expected<std::optional<RelayBindCode>, RelayBindingFailure> RelayBinder::bindNow(
    const RelayToken& token, const RelayAddress& to, const RelayAddress& from, bool awaitingResult) {
  const auto local = NumericSocketAddress::resolve(from.host, from.port);
  if (!local) return std::unexpected(failure::MalformedAddress{from});
  const auto remote = NumericSocketAddress::resolve(to.host, to.port);
  if (!remote) return std::unexpected(failure::MalformedAddress{to});
  if (local->family != remote->family) return std::unexpected(failure::AddressFamilyMismatch{});
  const auto socket = datagramSocket(local->family);
  if (!socket) return std::unexpected(failure::SocketUnavailable{errno});
  if (::bind(socket.get(), local->address(), local->length) != 0)
    return std::unexpected(failure::LocalPortUnavailable{errno});
  if (const int error = sendBind(socket.get(), token, *remote); error != 0)
    return std::unexpected(failure::SendFailed{error});
  if (!awaitingResult) return std::optional<RelayBindCode>();
  return awaitResult(socket.get(), token);
}

concurrency::Async<std::expected<std::uint16_t, RelayBindingFailure>> RelayBinder::bindFromOwnPort(
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking, RelayToken token, RelayAddress to) {
  auto work = [token = std::move(token), to = std::move(to)] { return bindFromOwnPortNow(token, to); };
  auto done = co_await blocking->run(std::move(work));
  if (!done) co_return std::unexpected(failure::SocketUnavailable{ECANCELED});
  co_return std::move(*done);
}

concurrency::Async<std::expected<std::optional<RelayBindCode>, RelayBindingFailure>> RelayBinder::bind(
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking, RelayToken token, RelayAddress to,
    RelayAddress from, bool awaitingResult) {
  auto work = [token = std::move(token), to = std::move(to), from = std::move(from), awaitingResult] {
    return bindNow(token, to, from, awaitingResult);
  };
  auto done = co_await blocking->run(std::move(work));
  if (!done) co_return std::unexpected(failure::SocketUnavailable{ECANCELED});
  co_return std::move(*done);
}

}  // namespace qv::transport
