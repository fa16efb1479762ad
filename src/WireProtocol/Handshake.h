// The handshake messages (Hello, Welcome, Incompatible), the version rule and the limits rule.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Record.h"
#include "core/Time.h"
#include "domain/AgentPermissions.h"
#include "domain/CapabilitySet.h"
#include "domain/ConnectionFailure.h"
#include "domain/DeviceLocation.h"
#include "domain/ProtocolVersion.h"

namespace qv::wire {

struct WireProtocolVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  static WireProtocolVersion from(const qv::domain::ProtocolVersion& version) { return {version.major, version.minor}; }
  qv::domain::ProtocolVersion protocolVersion() const { return {major, minor}; }

  friend bool operator==(const WireProtocolVersion&, const WireProtocolVersion&) = default;
};
QV_RECORD(WireProtocolVersion, major, minor)

// Who is at one end of a connection, as that end says. The agent never takes `deviceID` as the
// device's identity: that always comes from the device's pinned key.
struct DeviceDescriptor {
  std::string deviceID;
  std::string kind;
  std::string displayName;
  std::string appVersion;
  std::optional<std::string> hardwareModel;

  friend bool operator==(const DeviceDescriptor&, const DeviceDescriptor&) = default;
};
QV_RECORD(DeviceDescriptor, deviceID, kind, displayName, appVersion, hardwareModel)

// What one side accepts; a default-made value holds the agent's own limits.
struct ProtocolLimits {
  std::uint32_t maxPayloadLength = 4'194'304;
  std::uint32_t streamWindowSize = 64;
  std::uint32_t idleTimeoutSeconds = 90;

  static const ProtocolLimits agentDefault;

  // Each field is the lower of the two, independently.
  ProtocolLimits negotiated(const ProtocolLimits& other) const;

  friend bool operator==(const ProtocolLimits&, const ProtocolLimits&) = default;
};
inline constexpr ProtocolLimits ProtocolLimits::agentDefault{};
QV_RECORD(ProtocolLimits, maxPayloadLength, streamWindowSize, idleTimeoutSeconds)

// The wire form of a device location, converted field by field without checks.
struct WireDeviceLocation {
  double latitude = 0;
  double longitude = 0;
  std::optional<double> accuracy;
  std::optional<qv::Timestamp> capturedAt;

  static WireDeviceLocation from(const qv::domain::DeviceLocation& location) {
    return {location.latitude, location.longitude, location.accuracy, location.capturedAt};
  }
  qv::domain::DeviceLocation deviceLocation() const { return {latitude, longitude, accuracy, capturedAt}; }

  friend bool operator==(const WireDeviceLocation&, const WireDeviceLocation&) = default;
};
QV_RECORD(WireDeviceLocation, latitude, longitude, accuracy, capturedAt)

// Whether two name lists hold the same names, whatever their order and repetitions.
bool sameNameSet(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The device's greeting, the payload of message 0x0001.
struct Hello {
  std::vector<WireProtocolVersion> supportedVersions;
  DeviceDescriptor device;
  // A set of capability names; order carries no meaning.
  std::vector<std::string> requestedCapabilities;
  ProtocolLimits limits;
  // The delegation's own JSON document (times in seconds since 1970), for a delegated device only.
  std::optional<qv::Bytes> delegation;
  std::optional<WireDeviceLocation> location;

  friend bool operator==(const Hello& a, const Hello& b) {
    return a.supportedVersions == b.supportedVersions && a.device == b.device &&
           sameNameSet(a.requestedCapabilities, b.requestedCapabilities) && a.limits == b.limits &&
           a.delegation == b.delegation && a.location == b.location;
  }
};
QV_RECORD(Hello, supportedVersions, device, requestedCapabilities, limits, delegation, location)

// The agent's acceptance, the payload of message 0x0002.
struct Welcome {
  WireProtocolVersion chosenVersion;
  DeviceDescriptor agent;
  // Every capability name the agent offers, as a set.
  std::vector<std::string> capabilities;
  ProtocolLimits limits;
  qv::domain::CapabilitySet grantedCapabilities;
  // Every ability name mapped to whether its switch is on.
  std::optional<std::map<std::string, bool>> permissions;

  static Welcome make(WireProtocolVersion chosenVersion, DeviceDescriptor agent, std::vector<std::string> capabilities,
                      ProtocolLimits limits, qv::domain::CapabilitySet grantedCapabilities,
                      const std::optional<qv::domain::AgentPermissions>& permissions);
  // The abilities switched on, or none when the agent sent no switches.
  std::optional<qv::domain::AgentPermissions> agentPermissions() const;

  friend bool operator==(const Welcome& a, const Welcome& b) {
    return a.chosenVersion == b.chosenVersion && a.agent == b.agent && sameNameSet(a.capabilities, b.capabilities) &&
           a.limits == b.limits && a.grantedCapabilities == b.grantedCapabilities && a.permissions == b.permissions;
  }
};
QV_RECORD(Welcome, chosenVersion, agent, capabilities, limits, grantedCapabilities, permissions)

// The agent's refusal when no version is shared, the payload of message 0x0003.
struct Incompatible {
  std::vector<WireProtocolVersion> agentSupports;
  WireProtocolVersion minimumClientVersion;

  // The lowest major of the list with minor 0 is the least a device must speak.
  static Incompatible make(std::span<const qv::domain::ProtocolVersion> agentSupports);
  // What a device reports after this answer: the agent's highest version against its own.
  qv::domain::ConnectionFailure connectionFailure(const qv::domain::ProtocolVersion& client) const;

  friend bool operator==(const Incompatible&, const Incompatible&) = default;
};
QV_RECORD(Incompatible, agentSupports, minimumClientVersion)

namespace VersionNegotiation {

// The highest (major, lower minor) over every pair of versions with the same major; symmetric.
std::optional<qv::domain::ProtocolVersion> negotiate(std::span<const qv::domain::ProtocolVersion> device,
                                                     std::span<const qv::domain::ProtocolVersion> agent);

}  // namespace VersionNegotiation

}  // namespace qv::wire
