// Punching in rounds: the targets the mapping permits, the route towards each looked up on the blocking
// executor, the packets sent through the listener's socket, and the pauses on the boot clock.
#include "TransportKit/paths/HolePuncher.h"

#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "Concurrency/BlockingIOExecutor.h"
#include "TransportKit/SuspendClock.h"
#include "TransportKit/paths/NumericSocketAddress.h"
#include "TransportKit/paths/RelayPacket.h"
#include "TransportKit/quic/QuicListener.h"

namespace qv::transport {

namespace {

SocketAddress socketAddressOf(const NumericSocketAddress& address) {
  if (address.family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.storage);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v4->sin_addr);
    return SocketAddress{{bytes, bytes + 4}, address.port()};
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr);
  return SocketAddress{{bytes, bytes + 16}, address.port()};
}

struct RoutedTargets {
  std::vector<SocketAddress> destinations;
  bool routeFound = false;
};

// The targets that resolve, that the system has a route to, and whose route leaves from an address of
// the target's own family. Connecting a datagram socket finds the route without sending anything.
RoutedTargets routeTargets(std::uint16_t localPort, const std::vector<NetworkCandidate>& targets) {
  RoutedTargets routed;
  for (const auto& target : targets) {
    const auto destination = NumericSocketAddress::resolve(target.address, target.port);
    if (!destination) continue;
    const auto source = RelayAddress::localAddress(target.address, target.port, localPort);
    if (!source) continue;
    routed.routeFound = true;
    const auto local = NumericSocketAddress::resolve(source->host, localPort);
    if (!local || local->family != destination->family) continue;
    routed.destinations.push_back(socketAddressOf(*destination));
  }
  return routed;
}

}  // namespace

qv::Bytes PunchPacket::bytes() const {
  return qv::Bytes(std::vector<std::uint8_t>{magic[0], magic[1], magic[2], magic[3], version, kind,
                                             static_cast<std::uint8_t>(sequence >> 8),
                                             static_cast<std::uint8_t>(sequence & 0xFF)});
}

std::optional<PunchPacket> PunchPacket::parse(const qv::Bytes& bytes) {
  const auto& data = bytes.data;
  if (data.size() != length || std::memcmp(data.data(), magic, sizeof magic) != 0) return std::nullopt;
  if (data[4] != version || data[5] != kind) return std::nullopt;
  return PunchPacket{static_cast<std::uint16_t>((data[6] << 8) | data[7])};
}

PunchSource PunchSource::of(std::shared_ptr<quic::QuicListener> listener) {
  const auto port = listener->port();
  auto send = [listener = std::move(listener)](SocketAddress to, qv::Bytes datagram) {
    return listener->sendDatagram(std::move(to), std::move(datagram));
  };
  return PunchSource{port, std::move(send)};
}

std::optional<HolePuncher> HolePuncher::make(PunchPlan plan) {
  if (plan.rounds < 0) return std::nullopt;
  return HolePuncher(plan);
}

concurrency::Async<PunchRound> HolePuncher::send(std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                 std::uint16_t round, const PunchSource& source,
                                                 std::vector<NetworkCandidate> targets) {
  auto lookUp = [port = source.port, targets = std::move(targets)] { return routeTargets(port, targets); };
  auto routed = co_await blocking->run(std::move(lookUp));
  PunchRound result;
  if (!routed) co_return result;
  result.routeFound = routed->routeFound;
  const auto packet = PunchPacket{round}.bytes();
  for (auto& destination : routed->destinations) {
    const int error = co_await source.send(std::move(destination), packet);
    if (error == 0) {
      ++result.sent;
    } else if (!result.firstErrno) {
      result.firstErrno = error;
    }
  }
  co_return result;
}

concurrency::Async<PunchReport> HolePuncher::punch(std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                   PunchSource source, std::vector<NetworkCandidate> toward,
                                                   AddressMapping mapping,
                                                   concurrency::CancelToken token) const {
  return punchWith(plan_, std::move(blocking), std::move(source), std::move(toward), mapping,
                   std::move(token));
}

concurrency::Async<PunchReport> HolePuncher::punchWith(
    PunchPlan plan, std::shared_ptr<concurrency::BlockingIOExecutor> blocking, PunchSource source,
    std::vector<NetworkCandidate> toward, AddressMapping mapping, concurrency::CancelToken token) {
  const auto start = bootClockNow();
  PunchReport report;
  for (auto& candidate : toward)
    if (candidate.port != 0 && permits(mapping, candidate.family))
      report.targets.push_back(std::move(candidate));
  if (report.targets.empty()) {
    report.refusal = mapping == AddressMapping::endpointDependent ? PunchRefusal::endpointDependentMapping
                                                                  : PunchRefusal::noCandidates;
    report.elapsed = bootClockNow() - start;
    co_return report;
  }
  bool routeFound = false;
  std::optional<std::int32_t> firstErrno;
  for (std::int64_t round = 0; round < plan.rounds; ++round) {
    if (token.stop_requested()) break;
    const auto done = co_await send(blocking, static_cast<std::uint16_t>(round), source, report.targets);
    ++report.rounds;
    report.sent += done.sent;
    routeFound = routeFound || done.routeFound;
    if (!firstErrno) firstErrno = done.firstErrno;
    if (round + 1 < plan.rounds) {
      const bool paused = co_await sleepCountingSuspend(plan.interval, token);
      if (!paused) break;
    }
  }
  if (!routeFound) report.refusal = PunchRefusal::noRoute;
  if (report.sent == 0) report.firstErrno = firstErrno;
  report.elapsed = bootClockNow() - start;
  co_return report;
}

}  // namespace qv::transport
