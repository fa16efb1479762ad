// About nodes themselves: the build a node reports against the build this agent is made for, and the
// speed of every node (TLS handshake and the best of three ping round trips), ranked fastest first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "RendezvousClient/SignalingChannel.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::rendezvous {

// The build a node names in its hello; none when it names none.
struct NodeBuild {
  std::optional<std::string> name;

  // True when the node names no build or a version below `wanted` ("1.2" reads as 1.2.0); false when
  // either text is not a version of one to three decimal pieces.
  bool isOlder(std::string_view wanted) const;

  friend bool operator==(const NodeBuild&, const NodeBuild&) = default;
};

namespace CompanionNode {
// The node build this agent is made for.
inline constexpr std::string_view build = "1.2.0";
}  // namespace CompanionNode

struct NodeSpeed {
  struct Reachable {
    std::chrono::nanoseconds handshake{};
    // The shortest of the three round trips.
    std::chrono::nanoseconds roundTrip{};
    friend bool operator==(const Reachable&, const Reachable&) = default;
  };
  struct TimedOut {
    friend bool operator==(const TimedOut&, const TimedOut&) = default;
  };
  struct Failed {
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  using Outcome = std::variant<Reachable, TimedOut, Failed>;

  domain::RendezvousEndpoint endpoint;
  Outcome outcome;

  // Whole milliseconds, halves away from zero; none unless reachable.
  std::optional<std::int64_t> roundTripMilliseconds() const;
  std::optional<std::int64_t> handshakeMilliseconds() const;

  friend bool operator==(const NodeSpeed&, const NodeSpeed&) = default;
};

namespace NodeSpeedCheck {

inline constexpr std::chrono::seconds defaultTimeout{5};

// Measures every endpoint at once, each within `timeout`, and ranks the results. Never fails: a node
// that cannot be measured is timed out or failed.
concurrency::Async<std::vector<NodeSpeed>> measure(std::vector<domain::RendezvousEndpoint> endpoints,
                                                   SignalingTransport& transport,
                                                   std::chrono::nanoseconds timeout);

// Reachable nodes first, by rounded round trip; then by the first position of the endpoint in `order`.
std::vector<NodeSpeed> rank(std::vector<NodeSpeed> results,
                            const std::vector<domain::RendezvousEndpoint>& order);

}  // namespace NodeSpeedCheck

}  // namespace qv::rendezvous
