// Measuring the external address through a reserved port, and the announced candidate list.
#include "AgentCore/reachability/AgentCandidates.h"

#include <algorithm>

#include "Concurrency/BlockingIOExecutor.h"
#include "TransportKit/paths/InterfaceCandidates.h"
#include "TransportKit/paths/NetworkSignature.h"
#include "core/Enum.h"

namespace qv::agent {

using concurrency::Async;
using transport::NetworkCandidate;

AgentCandidates::System AgentCandidates::System::live(std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  System system;
  system.reserve = [] { return transport::ReservedPort::pick(); };
  system.localAddress = &transport::RelayAddress::localAddress;
  system.reflect = [blocking](transport::RelayAddress from, std::vector<transport::ReflectedEndpoint> via,
                              std::chrono::nanoseconds window) {
    return transport::AddressReflector::reflect(blocking, std::move(from), std::move(via), window);
  };
  system.gather = [](std::uint16_t port) { return transport::InterfaceCandidates::gather(port); };
  return system;
}

std::shared_ptr<AgentCandidates> AgentCandidates::make(const concurrency::Executor& executor, Parts parts) {
  if (!parts.system.reserve)
    parts.system = System::live(concurrency::BlockingIOExecutor::make(executor, "quorvantel.agent.reflection"));
  if (!parts.tunnel) parts.tunnel = [](const std::string& address) {
    return transport::InterfaceCandidates::tunnelInterface(address);
  };
  return concurrency::makeActor<AgentCandidates>(executor, std::move(parts));
}

AgentCandidates::AgentCandidates(concurrency::Badge<AgentCandidates>, const concurrency::Executor& executor,
                                 Parts parts)
    : Actor(executor), parts_(std::move(parts)) {}

Async<std::optional<std::uint16_t>> AgentCandidates::measure() { return onStrand(&AgentCandidates::measureOnStrand); }
Async<std::vector<rendezvous::SignalingCandidate>> AgentCandidates::presenceCandidates() {
  return onStrand(&AgentCandidates::announce);
}
Async<transport::AddressMapping> AgentCandidates::addressMapping() { return onStrand(&AgentCandidates::mappingNow); }
Async<std::vector<NetworkCandidate>> AgentCandidates::latest() { return onStrand(&AgentCandidates::latestNow); }

Async<std::optional<std::uint16_t>> AgentCandidates::measureOnStrand() {
  std::vector<transport::ReflectedEndpoint> endpoints;
  for (const auto& each : co_await parts_.reflectEndpoints()) endpoints.push_back({each.address, each.port});
  const auto reserved = parts_.system.reserve();
  if (!reserved || *reserved == 0) {
    parts_.log("external address: no temporary socket, the listener will pick the port");
    co_return std::nullopt;
  }
  const std::uint16_t port = *reserved;
  const std::string portText = std::to_string(port);
  reservedPort_ = port;
  reflected_.reset();
  addressMapping_ = transport::AddressMapping::undetermined;
  reflectedThrough_.reset();
  if (endpoints.empty()) {
    parts_.log("external address: the node announced no reflection, port " + portText);
    co_return port;
  }
  const auto local = parts_.system.localAddress(endpoints.front().address, endpoints.front().port, port);
  if (!local) {
    parts_.log("external address: no route to the node, port " + portText);
    co_return port;
  }
  auto outcome = co_await parts_.system.reflect(*local, endpoints, parts_.reflectionWindow);
  reflectedThrough_ = parts_.tunnel(local->host);
  if (outcome) {
    reflected_ = outcome->mapped;
    addressMapping_ = outcome->mapping;
  }
  std::string line = "external address: port " + portText + ", external " +
                     (reflected_ ? reflected_->address + ":" + std::to_string(reflected_->port) : "unknown") +
                     ", mapping " + std::string(qv::rawValue(addressMapping_));
  if (reflectedThrough_) line += ", through the tunnel " + *reflectedThrough_ + " \u2014 not announced";
  parts_.log(line);
  co_return port;
}

Async<std::vector<rendezvous::SignalingCandidate>> AgentCandidates::announce() {
  const auto listenerPort = co_await parts_.listenerPort();
  if (!listenerPort) {
    latest_.clear();
    parts_.log("presence: the service is not published, no addresses to announce");
    co_return std::vector<rendezvous::SignalingCandidate>{};
  }
  auto candidates = parts_.system.gather(*listenerPort);
  if (reflected_ && reservedPort_ == listenerPort && !reflectedThrough_) {
    const bool known = std::ranges::any_of(candidates, [this](const NetworkCandidate& each) {
      return each.address == reflected_->address && each.port == reflected_->port;
    });
    if (!known) {
      NetworkCandidate reflexive;
      reflexive.kind = transport::CandidateKind::reflexive;
      reflexive.family = reflected_->address.find(':') != std::string::npos ? transport::AddressFamily::ipv6
                                                                             : transport::AddressFamily::ipv4;
      reflexive.address = reflected_->address;
      reflexive.port = reflected_->port;
      candidates.push_back(std::move(reflexive));
    }
  }
  latest_ = candidates;
  const auto firstReflexive = std::ranges::find(candidates, transport::CandidateKind::reflexive, &NetworkCandidate::kind);
  const std::string external = firstReflexive != candidates.end()
                                   ? firstReflexive->address + ":" + std::to_string(firstReflexive->port)
                               : reflectedThrough_ ? "withheld: tunnel " + *reflectedThrough_
                                                   : std::string("unknown");
  parts_.log("presence: " + std::to_string(candidates.size()) + " addresses, port " + std::to_string(*listenerPort) +
             ", external " + external + ", mapping " + std::string(qv::rawValue(addressMapping_)));
  std::vector<rendezvous::SignalingCandidate> announced;
  for (const auto& each : candidates) {
    announced.push_back({each.address, each.port,
                         each.kind == transport::CandidateKind::reflexive ? rendezvous::SignalingCandidate::Kind::reflected
                                                                          : rendezvous::SignalingCandidate::Kind::local});
  }
  co_return announced;
}

}  // namespace qv::agent
