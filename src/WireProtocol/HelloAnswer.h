// The agent's answer to a device's Hello: Welcome or Incompatible, and what follows from it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/AgentPermissions.h"
#include "domain/CapabilitySet.h"
#include "domain/ProtocolVersion.h"
#include "WireProtocol/Capability.h"
#include "WireProtocol/Frame.h"
#include "WireProtocol/Handshake.h"
#include "WireProtocol/WireCodecFailure.h"

namespace qv::wire {

// What the agent says of itself in a Welcome.
struct AgentGreeting {
  // The versions the agent speaks: exactly its running one.
  std::vector<qv::domain::ProtocolVersion> supportedVersions{qv::domain::ProtocolVersion::current};
  DeviceDescriptor agent;
  // The names it offers, whatever the device asked for: all of them.
  std::vector<std::string> capabilities{Capability::all.begin(), Capability::all.end()};
  // The capability set of this connection.
  qv::domain::CapabilitySet grantedCapabilities;
  std::optional<qv::domain::AgentPermissions> permissions;
};

struct HelloAnswer {
  // The response frame under the Hello's request id; never compressed. None for an unreadable Hello,
  // which the agent core refuses with its own "MALFORMED_MESSAGE" error.
  std::optional<Frame> reply;
  // A Welcome went out: the connection may carry requests from now on.
  bool welcomed = false;
  // The agreed limits, when welcomed.
  std::optional<ProtocolLimits> limits;
  // The device asked for "wire.compression" and the agent offers it: frames sent after the Welcome
  // are compressed.
  bool compressesAfterWelcome = false;
  // The Hello as read; none when its payload was unreadable.
  std::optional<Hello> hello;
};

// Answers a Hello request frame. An unreadable Hello (a delegation or location that does not read
// included) gets neither a Welcome nor an Incompatible: a session must never be greeted without the
// delegation or location its device sent. Fails only when the agent's own descriptor cannot be
// written (a name that is not UTF-8).
std::expected<HelloAnswer, WireCodecFailure> answerHello(const Frame& helloRequest, const AgentGreeting& greeting);

}  // namespace qv::wire
