// One line of the security audit trail: what happened, how it ended, and the few facts it keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/Identifiers.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::security {

using qv::domain::DeviceID;

// What an audit event keeps of a list of rendezvous nodes: addresses, sorted role names and whether
// a key was pinned, never the fingerprints themselves.
struct RendezvousEndpointsDigest {
  struct Entry {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::string> roles;
    bool isPinned = false;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::vector<Entry> entries;

  static RendezvousEndpointsDigest of(const domain::RendezvousEndpoints& endpoints);
  bool isEmpty() const { return entries.empty(); }
  friend bool operator==(const RendezvousEndpointsDigest&, const RendezvousEndpointsDigest&) = default;
};

QV_RECORD(RendezvousEndpointsDigest::Entry, host, port, roles, isPinned)
QV_RECORD(RendezvousEndpointsDigest, entries)

struct SecurityEvent {
  QV_NESTED_ENUM(Kind, pairingStarted, pairingCompleted, pairingRejected, fingerprintMismatch, invitationExpired,
                 invitationReused, deviceRevoked, deviceLeft, authenticationFailed, delegationAccepted,
                 delegationRejected, workspaceAdded, workspaceRemoved, managedProcessDefined, managedProcessChanged,
                 managedProcessRemoved, rendezvousEndpointsChanged, abilityEnabled, abilityDisabled,
                 locationRequirementEnabled, locationRequirementDisabled, databaseConnectionSaved,
                 databaseConnectionRemoved, databaseChangesAllowed, databaseChangesForbidden)
  QV_NESTED_ENUM(Outcome, succeeded, failed, denied)

  qv::Uuid id;
  Kind kind = Kind::pairingStarted;
  Outcome outcome = Outcome::succeeded;
  qv::Timestamp occurredAt{};
  std::optional<domain::DeviceID> deviceID;
  std::optional<qv::Bytes> fingerprintDigest;
  std::optional<RendezvousEndpointsDigest> endpointsBefore;
  std::optional<RendezvousEndpointsDigest> endpointsAfter;
  // The name of an owner switch.
  std::optional<std::string> ability;
  // A named thing the event is about, such as a database connection.
  std::optional<std::string> subject;

  friend bool operator==(const SecurityEvent&, const SecurityEvent&) = default;
};

QV_RECORD(SecurityEvent, id, kind, outcome, occurredAt, deviceID, fingerprintDigest, endpointsBefore, endpointsAfter,
          ability, subject)

}  // namespace qv::security
