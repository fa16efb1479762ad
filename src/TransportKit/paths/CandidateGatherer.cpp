// Local candidates, then a reflection from the route towards the first endpoint with the listener's port.
#include "TransportKit/paths/CandidateGatherer.h"

#include <algorithm>

namespace qv::transport {

CandidateSet CandidateGatherer::combine(std::vector<NetworkCandidate> local,
                                        const std::optional<ReflectionOutcome>& outcome) {
  if (!outcome) return CandidateSet::make(std::move(local), std::nullopt, std::nullopt);
  if (const auto& mapped = outcome->mapped) {
    const bool known = std::any_of(local.begin(), local.end(), [&](const NetworkCandidate& candidate) {
      return candidate.address == mapped->address && candidate.port == mapped->port;
    });
    if (!known) {
      const auto family = mapped->address.find(':') != std::string::npos ? AddressFamily::ipv6 : AddressFamily::ipv4;
      local.push_back(NetworkCandidate{CandidateKind::reflexive, family, mapped->address, mapped->port});
    }
  }
  return CandidateSet::make(std::move(local), outcome->mapping, outcome->roundTrip);
}

concurrency::Async<CandidateSet> CandidateGatherer::gather(std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                           std::uint16_t localPort,
                                                           std::vector<ReflectedEndpoint> endpoints,
                                                           InterfaceCandidates::System system) const {
  return gatherWith(reflectionWindow, std::move(blocking), localPort, std::move(endpoints), std::move(system));
}

concurrency::Async<CandidateSet> CandidateGatherer::gatherWith(std::chrono::nanoseconds window,
                                                               std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                               std::uint16_t localPort,
                                                               std::vector<ReflectedEndpoint> endpoints,
                                                               InterfaceCandidates::System system) {
  auto local = InterfaceCandidates::gather(localPort, system);
  if (endpoints.empty()) co_return combine(std::move(local), std::nullopt);
  const auto from = RelayAddress::localAddress(endpoints.front().address, endpoints.front().port, localPort);
  if (!from) co_return combine(std::move(local), std::nullopt);
  auto reflected = co_await AddressReflector::reflect(std::move(blocking), *from, std::move(endpoints), window);
  if (!reflected) co_return combine(std::move(local), std::nullopt);
  co_return combine(std::move(local), std::move(*reflected));
}

}  // namespace qv::transport
