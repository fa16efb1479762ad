// The verified body of the publisher's signed service manifest, the one failure of the manifest road,
// and the zone states a manifest puts in force.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ServiceManifest/Advisory.h"
#include "ServiceManifest/Availability.h"
#include "ServiceManifest/ManifestNode.h"
#include "ServiceManifest/ManifestRelease.h"
#include "ServiceManifest/ProductVersion.h"
#include "core/Bytes.h"
#include "core/Time.h"
#include "core/Variant.h"

namespace qv::manifest {

namespace ManifestErrorCase {
QV_UNIT_CASE(malformedEnvelope)
struct unknownKeyID {
  static constexpr std::string_view caseName = "unknownKeyID";
  std::string keyID;
  friend bool operator==(const unknownKeyID&, const unknownKeyID&) = default;
};
struct malformedPublisherKey {
  static constexpr std::string_view caseName = "malformedPublisherKey";
  std::string keyID;
  friend bool operator==(const malformedPublisherKey&, const malformedPublisherKey&) = default;
};
QV_UNIT_CASE(invalidSignature)
QV_UNIT_CASE(malformedBody)
struct outdatedVersion {
  static constexpr std::string_view caseName = "outdatedVersion";
  std::int64_t found = 0;
  std::int64_t cached = 0;
  friend bool operator==(const outdatedVersion&, const outdatedVersion&) = default;
};
// The manifest's own contour, none when it names none.
struct foreignContour {
  static constexpr std::string_view caseName = "foreignContour";
  std::optional<std::string> contour;
  friend bool operator==(const foreignContour&, const foreignContour&) = default;
};
}  // namespace ManifestErrorCase

using ManifestError = std::variant<ManifestErrorCase::malformedEnvelope, ManifestErrorCase::unknownKeyID,
                                   ManifestErrorCase::malformedPublisherKey,
                                   ManifestErrorCase::invalidSignature, ManifestErrorCase::malformedBody,
                                   ManifestErrorCase::outdatedVersion, ManifestErrorCase::foreignContour>;

// One line on why a manifest was refused, for the diagnostic log.
std::string reason(const ManifestError& error);

struct ServiceManifest {
  // The publisher's sequence number, 1 to 1000000000.
  std::int64_t version = 1;
  Timestamp issuedAt;
  std::optional<std::string> contour;
  // Seconds; clamped where the schedule uses it.
  std::optional<double> refreshAfter;
  // One per node id.
  std::vector<ManifestNode> nodes;
  // One per id, at most maximumAdvisories.
  std::vector<Advisory> advisories;
  std::vector<AvailabilityRecord> availability;
  std::vector<FeatureSwitch> features;
  // The oldest supported build per platform.
  std::map<ManifestPlatform, ProductVersion> minimumVersions;
  std::vector<ManifestRelease> releases;

  static constexpr std::int64_t maximumVersion = 1'000'000'000;
  static constexpr std::size_t maximumAdvisories = 20;

  // The body bytes (JSON) as the publisher signed them. A damaged element of a list costs that
  // element alone; only the document, its version and its issue date are all-or-nothing, and
  // their failure is malformedBody.
  static std::expected<ServiceManifest, ManifestError> decode(const Bytes& body);

  // Whether this manifest replaces `current`: there is none, or it has a lower version.
  bool supersedes(const std::optional<ServiceManifest>& current) const;

  friend bool operator==(const ServiceManifest&, const ServiceManifest&) = default;
};

// One zone in force.
struct ZoneStatus {
  ManifestZone zone = ManifestZone::publisherNodes;
  ZoneState state = ZoneState::available;
  Timestamp expiresAt;
  // The advisory that explains the state.
  std::optional<std::string> advisoryID;

  bool isAvailable() const { return state == ZoneState::available; }
  bool isSuspended() const { return state == ZoneState::suspended; }

  friend bool operator==(const ZoneStatus&, const ZoneStatus&) = default;
};

namespace ServiceZones {
// The zones with a record in force at `now` (a record expiring exactly then still is); of several
// for one zone, the last in the document wins.
std::map<ManifestZone, ZoneStatus> statuses(const ServiceManifest& manifest, Timestamp now);
std::optional<ZoneStatus> status(ManifestZone zone, const std::optional<ServiceManifest>& manifest,
                                 Timestamp now);
// The first advisory of the manifest with the status's advisory id.
std::optional<Advisory> advisory(const ZoneStatus& status, const ServiceManifest& manifest);
}  // namespace ServiceZones

}  // namespace qv::manifest
