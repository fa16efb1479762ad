// The addresses this computer announces to its rendezvous nodes: its interfaces' addresses at the
// listener's port and, when a node's reflection saw it, the NAT's external address. The port the
// listener binds to is reserved before the reflection, so the external mapping belongs to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/Async.h"
#include "Concurrency/Badge.h"
#include "RendezvousClient/SignalingMessages.h"
#include "TransportKit/paths/AddressReflector.h"
#include "TransportKit/paths/NetworkCandidate.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::agent {

class AgentCandidates final : public concurrency::Actor, public std::enable_shared_from_this<AgentCandidates> {
 public:
  using ListenerPort = std::function<concurrency::Async<std::optional<std::uint16_t>>()>;
  using ReflectEndpoints = std::function<concurrency::Async<std::vector<rendezvous::SignalingReflectEndpoint>>()>;
  // The tunnel interface that holds a local address, if one does.
  using Tunnel = std::function<std::optional<std::string>(const std::string& address)>;
  using Log = std::function<void(std::string)>;

  // The system operations it relies on; the defaults are the real ones, tests bring tables.
  struct System {
    std::function<std::optional<std::uint16_t>()> reserve;
    std::function<std::optional<transport::RelayAddress>(const std::string& host, std::uint16_t port,
                                                         std::uint16_t localPort)>
        localAddress;
    std::function<concurrency::Async<transport::ReflectionResult>(
        transport::RelayAddress from, std::vector<transport::ReflectedEndpoint> via, std::chrono::nanoseconds window)>
        reflect;
    std::function<std::vector<transport::NetworkCandidate>(std::uint16_t port)> gather;

    static System live(std::shared_ptr<concurrency::BlockingIOExecutor> blocking);
  };

  struct Parts {
    ListenerPort listenerPort;
    ReflectEndpoints reflectEndpoints;
    std::chrono::nanoseconds reflectionWindow = transport::AddressReflector::defaultWindow;
    Tunnel tunnel;
    Log log;
    // Left empty: the live system.
    System system;
  };

  static std::shared_ptr<AgentCandidates> make(const concurrency::Executor& executor, Parts parts);
  AgentCandidates(concurrency::Badge<AgentCandidates>, const concurrency::Executor& executor, Parts parts);

  // Reserves the listener's port and measures the external address through it; none when no port could
  // be reserved (the listener then picks its own, and the earlier measurement stands).
  concurrency::Async<std::optional<std::uint16_t>> measure();
  // The candidates to announce now; empty while the service is not published.
  concurrency::Async<std::vector<rendezvous::SignalingCandidate>> presenceCandidates();
  concurrency::Async<transport::AddressMapping> addressMapping();
  concurrency::Async<std::vector<transport::NetworkCandidate>> latest();

 private:
  concurrency::Async<std::optional<std::uint16_t>> measureOnStrand();
  concurrency::Async<std::vector<rendezvous::SignalingCandidate>> announce();
  transport::AddressMapping mappingNow() const { return addressMapping_; }
  std::vector<transport::NetworkCandidate> latestNow() const { return latest_; }

  Parts parts_;
  std::optional<std::uint16_t> reservedPort_;
  std::optional<transport::ReflectedEndpoint> reflected_;
  transport::AddressMapping addressMapping_ = transport::AddressMapping::undetermined;
  // The tunnel the route toward the node goes through; its external address is not announced.
  std::optional<std::string> reflectedThrough_;
  std::vector<transport::NetworkCandidate> latest_;
};

}  // namespace qv::agent
