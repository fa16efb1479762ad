// The version rule, the limits rule and the conversions of the handshake messages.
#include "WireProtocol/Handshake.h"

#include <algorithm>
#include <set>

namespace qv::wire {

using qv::domain::ProtocolVersion;

bool sameNameSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::set<std::string>(a.begin(), a.end()) == std::set<std::string>(b.begin(), b.end());
}

ProtocolLimits ProtocolLimits::negotiated(const ProtocolLimits& other) const {
  return {std::min(maxPayloadLength, other.maxPayloadLength), std::min(streamWindowSize, other.streamWindowSize),
          std::min(idleTimeoutSeconds, other.idleTimeoutSeconds)};
}

Welcome Welcome::make(WireProtocolVersion chosenVersion, DeviceDescriptor agent, std::vector<std::string> capabilities,
                      ProtocolLimits limits, qv::domain::CapabilitySet grantedCapabilities,
                      const std::optional<qv::domain::AgentPermissions>& permissions) {
  std::optional<std::map<std::string, bool>> flags;
  if (permissions) flags = permissions->flags();
  return {chosenVersion, std::move(agent), std::move(capabilities), limits, grantedCapabilities, std::move(flags)};
}

std::optional<qv::domain::AgentPermissions> Welcome::agentPermissions() const {
  if (!permissions) return std::nullopt;
  return qv::domain::AgentPermissions::fromFlags(*permissions);
}

Incompatible Incompatible::make(std::span<const ProtocolVersion> agentSupports) {
  Incompatible incompatible;
  for (const ProtocolVersion& version : agentSupports) incompatible.agentSupports.push_back(WireProtocolVersion::from(version));
  if (agentSupports.empty()) {
    incompatible.minimumClientVersion = {ProtocolVersion::current.major, 0};
  } else {
    const auto lowest = std::min_element(agentSupports.begin(), agentSupports.end(),
                                         [](const auto& a, const auto& b) { return a.major < b.major; });
    incompatible.minimumClientVersion = {lowest->major, 0};
  }
  return incompatible;
}

qv::domain::ConnectionFailure Incompatible::connectionFailure(const ProtocolVersion& client) const {
  ProtocolVersion agent = minimumClientVersion.protocolVersion();
  if (!agentSupports.empty()) {
    agent = agentSupports.front().protocolVersion();
    for (const auto& version : agentSupports) agent = std::max(agent, version.protocolVersion());
  }
  return qv::domain::ConnectionFailureCase::incompatibleProtocol{agent, client};
}

std::optional<ProtocolVersion> VersionNegotiation::negotiate(std::span<const ProtocolVersion> device,
                                                             std::span<const ProtocolVersion> agent) {
  std::optional<ProtocolVersion> best;
  for (const ProtocolVersion& mine : device)
    for (const ProtocolVersion& theirs : agent) {
      if (!mine.isCompatible(theirs)) continue;
      const ProtocolVersion candidate{mine.major, std::min(mine.minor, theirs.minor)};
      if (!best || candidate > *best) best = candidate;
    }
  return best;
}

}  // namespace qv::wire
