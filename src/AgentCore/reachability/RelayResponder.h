// The answer to a device's relay offer: the node's entries put in the order this computer prefers
// (datagram entries before stream entries) and handed to the splice maker, which joins the node's relay
// to the agent's own QUIC listener over loopback. Reported in one log line and one diagnostic event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "Diagnostics/DiagnosticEvent.h"
#include "RendezvousClient/PeerSignal.h"
#include "TransportKit/paths/RelayPacket.h"
#include "core/Enum.h"
#include "domain/Identifiers.h"

namespace qv::agent {

// Makes and owns the splices between a node's relay entries and the listener.
class RelaySplicing {
 public:
  virtual ~RelaySplicing() = default;
  // The entry the splice for `token` uses (an existing splice's own entry when the token has one), or none
  // when no splice was made.
  virtual concurrency::Async<std::optional<rendezvous::RelayEndpoint>> splice(
      transport::RelayToken token, std::vector<rendezvous::RelayEndpoint> endpoints, std::uint16_t servicePort) = 0;
  // The loopback ports the splices send to the listener from.
  virtual concurrency::Async<std::vector<std::uint16_t>> loopbackPorts() = 0;
  virtual concurrency::Async<void> closeAll() = 0;
};

QV_ENUM(RelayBindingState, bound, refused, rejected, unavailable)

struct RelayBindingOutcome {
  RelayBindingState state = RelayBindingState::unavailable;
  // Only with `refused`: the node's answer.
  std::optional<transport::RelayBindCode> code;
  friend bool operator==(const RelayBindingOutcome&, const RelayBindingOutcome&) = default;
};

class RelayResponder {
 public:
  using ListenerPort = std::function<concurrency::Async<std::optional<std::uint16_t>>()>;
  using Log = std::function<void(std::string)>;
  using Record = std::function<concurrency::Async<void>(
      std::string title, std::vector<diagnostics::DiagnosticEvent::Detail>, diagnostics::DiagnosticEvent::Level)>;

  RelayResponder(ListenerPort listenerPort, std::shared_ptr<RelaySplicing> bridge, Log log, Record record);

  // Never fails; the signal inbox awaits each answer before the next.
  concurrency::Async<RelayBindingOutcome> answer(rendezvous::PeerSignal::RelayOffer offer, domain::DeviceID from);
  concurrency::Async<std::vector<std::uint16_t>> loopbackPorts();
  concurrency::Async<void> closeAll();

  // Datagram entries first, then stream entries, each kind in offer order.
  static std::vector<rendezvous::RelayEndpoint> ordered(const std::vector<rendezvous::RelayEndpoint>& endpoints);
  // The first four token bytes as eight lower-case hexadecimal digits: how splices are told apart in events.
  static std::string spliceTag(const transport::RelayToken& token);

 private:
  ListenerPort listenerPort_;
  std::shared_ptr<RelaySplicing> bridge_;
  Log log_;
  Record record_;
};

}  // namespace qv::agent
