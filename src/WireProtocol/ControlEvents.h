// Payloads of delegation submission and of the four events that concern a connection itself.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "domain/AgentPermissions.h"
#include "domain/CapabilitySet.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::wire {

// Request of message 0x000A. `delegation` holds the delegation's own JSON document, with times in
// seconds since 1970, which the agent reads with a decoder of its own.
struct SubmitDelegationRequest {
  qv::Bytes delegation;
  std::string displayName;
  friend bool operator==(const SubmitDelegationRequest&, const SubmitDelegationRequest&) = default;
};
QV_RECORD(SubmitDelegationRequest, delegation, displayName)

// Answer to message 0x000A; capabilities are present when the delegation was approved.
struct SubmitDelegationResponse {
  QV_NESTED_ENUM(Outcome, approved, rejected, timedOut, invalid)

  Outcome outcome = Outcome::invalid;
  std::optional<qv::domain::CapabilitySet> grantedCapabilities;
  friend bool operator==(const SubmitDelegationResponse&, const SubmitDelegationResponse&) = default;
};
QV_RECORD(SubmitDelegationResponse, outcome, grantedCapabilities)

// Event 0x0011: the device's access ended; its sessions close right after.
struct AccessRevokedEvent {
  static constexpr std::string_view revokedCode = "ACCESS_REVOKED";

  std::string code;

  bool isAccessRevoked() const { return code == revokedCode; }
  friend bool operator==(const AccessRevokedEvent&, const AccessRevokedEvent&) = default;
};
QV_RECORD(AccessRevokedEvent, code)

// Event 0x0012: where the device should reach the host from outside.
struct RendezvousEndpointsChangedEvent {
  qv::domain::RendezvousEndpoints endpoints;
  friend bool operator==(const RendezvousEndpointsChangedEvent&, const RendezvousEndpointsChangedEvent&) = default;
};
QV_RECORD(RendezvousEndpointsChangedEvent, endpoints)

// Event 0x0013: a delegation this device issued was withdrawn; `subject` is the delegated device's id.
struct DelegationRevokedEvent {
  std::string subject;
  friend bool operator==(const DelegationRevokedEvent&, const DelegationRevokedEvent&) = default;
};
QV_RECORD(DelegationRevokedEvent, subject)

// Event 0x0016: the owner's ability switches, every ability name mapped to whether it is on.
struct AgentPermissionsChangedEvent {
  std::map<std::string, bool> permissions;

  static AgentPermissionsChangedEvent make(const qv::domain::AgentPermissions& permissions) {
    return {permissions.flags()};
  }
  // Names it does not know are ignored.
  qv::domain::AgentPermissions agentPermissions() const { return qv::domain::AgentPermissions::fromFlags(permissions); }

  friend bool operator==(const AgentPermissionsChangedEvent&, const AgentPermissionsChangedEvent&) = default;
};
QV_RECORD(AgentPermissionsChangedEvent, permissions)

}  // namespace qv::wire
