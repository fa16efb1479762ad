// One connection between a device and the agent: its path, phase, state and the reasons it fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/Enum.h"
#include "core/Error.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/ProtocolVersion.h"

namespace qv::domain {

QV_ENUM(NetworkPath, localNetwork, direct, relay)

// The failure names see the agent as the far end of the connection.
namespace ConnectionFailureCase {
QV_UNIT_CASE(agentOffline)
QV_UNIT_CASE(agentAsleep)
QV_UNIT_CASE(serversUnreachable)
QV_UNIT_CASE(agentAbsent)
QV_UNIT_CASE(noNetwork)
QV_UNIT_CASE(accessRevoked)
// No common protocol version: the agent's and the connecting side's.
struct incompatibleProtocol {
  ProtocolVersion agent;
  ProtocolVersion client;
  friend bool operator==(const incompatibleProtocol&, const incompatibleProtocol&) = default;
};
QV_UNIT_CASE(authenticationFailed)
QV_UNIT_CASE(relayDisallowed)
QV_UNIT_CASE(agentBusy)
QV_UNIT_CASE(locationRequired)
}  // namespace ConnectionFailureCase

using ConnectionFailure =
    std::variant<ConnectionFailureCase::agentOffline, ConnectionFailureCase::agentAsleep,
                 ConnectionFailureCase::serversUnreachable, ConnectionFailureCase::agentAbsent,
                 ConnectionFailureCase::noNetwork, ConnectionFailureCase::accessRevoked,
                 ConnectionFailureCase::incompatibleProtocol, ConnectionFailureCase::authenticationFailed,
                 ConnectionFailureCase::relayDisallowed, ConnectionFailureCase::agentBusy,
                 ConnectionFailureCase::locationRequired>;

namespace ConnectionPhaseCase {
QV_UNIT_CASE(idle)
QV_UNIT_CASE(discovering)
struct connecting {
  std::int64_t attempt = 0;
  friend bool operator==(const connecting&, const connecting&) = default;
};
QV_UNIT_CASE(connected)
struct reconnecting {
  qv::Duration nextAttemptIn{};
  friend bool operator==(const reconnecting&, const reconnecting&) = default;
};
struct failed {
  ConnectionFailure failure;
  friend bool operator==(const failed&, const failed&) = default;
};
}  // namespace ConnectionPhaseCase

namespace ConnectionFailureCase {
// Found by argument-dependent lookup from the failure's cases; the code is the case's position.
qv::ErrorInfo errorInfo(const ConnectionFailure& failure);
}  // namespace ConnectionFailureCase

using ConnectionPhase =
    std::variant<ConnectionPhaseCase::idle, ConnectionPhaseCase::discovering, ConnectionPhaseCase::connecting,
                 ConnectionPhaseCase::connected, ConnectionPhaseCase::reconnecting, ConnectionPhaseCase::failed>;

struct ConnectionState {
  ConnectionPhase phase;
  std::optional<NetworkPath> path;
  std::optional<qv::Duration> latency;
  std::optional<ProtocolVersion> protocolVersion;

  // Idle, with nothing known yet.
  static const ConnectionState initial;

  bool isConnected() const { return std::holds_alternative<ConnectionPhaseCase::connected>(phase); }

  friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

inline const ConnectionState ConnectionState::initial{ConnectionPhaseCase::idle{}, std::nullopt, std::nullopt,
                                                      std::nullopt};

}  // namespace qv::domain
