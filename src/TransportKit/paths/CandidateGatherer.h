// Everything a peer needs to try a direct path: the interfaces' candidates, the reflexive candidate a
// reflection reveals, the NAT's mapping class and the round trip towards the reflection endpoints.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "Concurrency/Async.h"
#include "TransportKit/paths/AddressReflector.h"
#include "TransportKit/paths/InterfaceCandidates.h"
#include "TransportKit/paths/NetworkCandidate.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::transport {

struct CandidateGatherer {
  std::chrono::nanoseconds reflectionWindow = AddressReflector::defaultWindow;

  // Never fails: without endpoints, a route or a reflection, the set holds the local candidates only and
  // no mapping.
  concurrency::Async<CandidateSet> gather(std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                          std::uint16_t localPort, std::vector<ReflectedEndpoint> endpoints,
                                          InterfaceCandidates::System system = InterfaceCandidates::System::live()) const;
  // Adds the reflexive candidate an outcome shows, unless a candidate already has its address and port.
  static CandidateSet combine(std::vector<NetworkCandidate> local, const std::optional<ReflectionOutcome>& outcome);

 private:
  // Takes everything by value: the gatherer itself may be gone before the work starts.
  static concurrency::Async<CandidateSet> gatherWith(std::chrono::nanoseconds window,
                                                     std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                     std::uint16_t localPort, std::vector<ReflectedEndpoint> endpoints,
                                                     InterfaceCandidates::System system);
};

}  // namespace qv::transport
