// What the connection gates decide about a frame, without sending anything: pairing messages go to the
// pairing responder, and a Hello may be refused for a full house, a missing location or a delegation
// that does not hold. The handshake's plan for a Hello that passed them is here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "contracts/ServiceErrorPayload.h"
#include "domain/DeviceLocation.h"
#include "domain/RendezvousEndpoint.h"
#include "WireProtocol/Frame.h"
#include "WireProtocol/HelloAnswer.h"

namespace qv::agent {

namespace ConnectionGates {

// Pairing requests and confirmations, whatever the frame's kind; challenges and outcomes are not.
bool isPairingMessage(wire::MessageType type);
// "AGENT_BUSY", retryable, with the device limit in its details.
contracts::ServiceErrorPayload busyRefusal(std::int64_t limit);
// "LOCATION_REQUIRED", retryable.
contracts::ServiceErrorPayload locationRefusal();
// "DELEGATION_EXPIRED" or "ACCESS_REVOKED", not retryable.
contracts::ServiceErrorPayload delegationRefusal(std::string_view code);
// The location the Hello states when it is well formed; none when it states none or a bad one.
std::optional<domain::DeviceLocation> statedLocation(const wire::Hello& hello);

}  // namespace ConnectionGates

// What the handshake sends for one Hello and what follows from it, in order: mark the session greeted
// (before the reply goes out, so a request right behind the Hello is admitted), send the reply, switch
// compression on, send the endpoints event.
struct HandshakePlan {
  wire::Frame reply;
  bool greets = false;
  bool compresses = false;
  std::optional<wire::Frame> endpointsEvent;
};

// None when the agent's own descriptor cannot be written: then nothing is sent at all. An unreadable
// Hello is refused with "MALFORMED_MESSAGE"; unshared versions with Incompatible.
std::optional<HandshakePlan> planHandshake(const wire::Frame& hello, const wire::AgentGreeting& greeting,
                                           const domain::RendezvousEndpoints& endpoints);

}  // namespace qv::agent
