// Rendezvous nodes: their address, roles, pinned key and spare entry points, and their validation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Record.h"

namespace qv::domain {

QV_ENUM(RendezvousRole, signaling, relay, push)

// A spare address of a node.
struct RendezvousEntryPoint {
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const RendezvousEntryPoint&, const RendezvousEntryPoint&) = default;
};

QV_RECORD(RendezvousEntryPoint, host, port)

struct RendezvousEndpoint {
  // Bare: no scheme, no path.
  std::string host;
  std::uint16_t port = defaultPort;
  qv::EnumSet<RendezvousRole> roles;
  // Pinned fingerprint of the node's key; absent means the system's trust store decides.
  std::optional<qv::Bytes> keyFingerprint;
  std::optional<std::string> name;
  // Two-letter country code.
  std::optional<std::string> region;
  // In order of preference.
  std::vector<RendezvousEntryPoint> alternates;

  static constexpr std::uint16_t defaultPort = 7443;
  static constexpr std::int64_t maximumNameLength = 40;
  static constexpr std::int64_t regionLength = 2;
  static constexpr std::int64_t fingerprintLength = 32;

  // Why an endpoint is not valid; holders that refuse one wrap it in their own failure.
  QV_NESTED_ENUM(Defect, emptyHost, hostIsNotBareAddress, zeroPort, noRoles, malformedFingerprint, overlongName,
                 malformedRegion, malformedAlternate, duplicateAlternate)

  bool serves(RendezvousRole role) const { return roles.contains(role); }
  // The endpoint's own address first, then the alternates.
  std::vector<RendezvousEntryPoint> entryPoints() const;
  std::string displayName() const;
  // The two regional indicator symbols of the region, shown as the country's flag.
  std::optional<std::string> regionFlag() const;
  // The first defect in checking order, or none for a valid endpoint.
  std::optional<Defect> defect() const;
  bool isValid() const { return !defect(); }

  // The text the settings show for a defect.
  static std::string text(Defect defect);

  friend bool operator==(const RendezvousEndpoint&, const RendezvousEndpoint&) = default;
};

// A missing or null "alternates" reads as the empty list; reading validates nothing.
QV_RECORD_FIELDS(RendezvousEndpoint, qv::field("host", &RendezvousEndpoint::host),
                 qv::field("port", &RendezvousEndpoint::port), qv::field("roles", &RendezvousEndpoint::roles),
                 qv::field("keyFingerprint", &RendezvousEndpoint::keyFingerprint),
                 qv::field("name", &RendezvousEndpoint::name), qv::field("region", &RendezvousEndpoint::region),
                 qv::field("alternates", &RendezvousEndpoint::alternates, qv::Presence::defaulted))
QV_CHECK_RECORD(RendezvousEndpoint, host, port, roles, keyFingerprint, name, region, alternates)

// The list of nodes handed to devices, in the owner's order.
struct RendezvousEndpoints {
  std::vector<RendezvousEndpoint> entries;

  static const RendezvousEndpoints empty;

  bool isEmpty() const { return entries.empty(); }
  std::vector<RendezvousEndpoint> endpoints(RendezvousRole role) const;

  friend bool operator==(const RendezvousEndpoints&, const RendezvousEndpoints&) = default;
};

inline const RendezvousEndpoints RendezvousEndpoints::empty{};

QV_RECORD(RendezvousEndpoints, entries)

}  // namespace qv::domain
