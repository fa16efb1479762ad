// The answer to a device's direct-path offer: hole punching from the published listener's port toward
// the device's IPv4 candidates, reported in one log line and one diagnostic event per offer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "Diagnostics/DiagnosticEvent.h"
#include "RendezvousClient/PeerSignal.h"
#include "TransportKit/paths/HolePuncher.h"
#include "domain/Identifiers.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::agent {

namespace direct_punch_outcome {
// The puncher ran without refusing; this many probes left the listener's port (possibly none).
struct Punched {
  std::int64_t sent = 0;
  friend bool operator==(const Punched&, const Punched&) = default;
};
struct Refused {
  transport::PunchRefusal refusal = transport::PunchRefusal::noCandidates;
  friend bool operator==(const Refused&, const Refused&) = default;
};
// The service is not published: no port to probe from.
struct Unavailable {
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};
}  // namespace direct_punch_outcome

using DirectPunchOutcome =
    std::variant<direct_punch_outcome::Punched, direct_punch_outcome::Refused, direct_punch_outcome::Unavailable>;

// Keeps no state between offers; its owner keeps it alive while an answer runs.
class DirectResponder {
 public:
  // The published listener's port and its send hook; none while the service is not published.
  using ListenerSource = std::function<concurrency::Async<std::optional<transport::PunchSource>>()>;
  // This computer's own NAT mapping as last measured.
  using Mapping = std::function<concurrency::Async<transport::AddressMapping>()>;
  using Log = std::function<void(std::string)>;
  using Record = std::function<concurrency::Async<void>(
      std::string title, std::vector<diagnostics::DiagnosticEvent::Detail>, diagnostics::DiagnosticEvent::Level)>;

  struct Parts {
    ListenerSource listener;
    Mapping mapping;
    transport::HolePuncher puncher = transport::HolePuncher::standard();
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    Log log;
    Record record;
  };

  explicit DirectResponder(Parts parts) : parts_(std::move(parts)) {}

  // Never fails; answers do not overlap (the signal inbox awaits each).
  concurrency::Async<DirectPunchOutcome> answer(rendezvous::PeerSignal::DirectOffer offer, domain::DeviceID from);

  // The offer's candidates as the puncher takes them: a reflected one is reflexive, any other local, and
  // an address with a colon IPv6.
  static std::vector<transport::NetworkCandidate> candidates(const rendezvous::PeerSignal::DirectOffer& offer);

 private:
  const Parts parts_;
};

}  // namespace qv::agent
