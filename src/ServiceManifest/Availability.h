// The manifest's statements on the state of service zones and its switches of product features.
#pragma once

#include <optional>
#include <string>

#include "ServiceManifest/Advisory.h"
#include "ServiceManifest/ProductVersion.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Time.h"

namespace qv::manifest {

QV_ENUM(ZoneState, available, degraded, suspended)

// One zone's state until a moment; several records for a zone, and expired ones, all read.
struct AvailabilityRecord {
  ManifestZone zone = ManifestZone::publisherNodes;
  ZoneState state = ZoneState::available;
  Timestamp expiresAt;
  // The id of the advisory that explains the state.
  std::optional<std::string> advisory;

  friend bool operator==(const AvailabilityRecord&, const AvailabilityRecord&) = default;
};

QV_ENUM(FeatureState, on, off)

// A named product feature switched on or off until a moment.
struct FeatureSwitch {
  std::string name;
  FeatureState state = FeatureState::on;
  Timestamp expiresAt;
  std::optional<ProductVersion> fixedIn;
  std::optional<std::string> reason;

  friend bool operator==(const FeatureSwitch&, const FeatureSwitch&) = default;
};

DecodeResult decodeValue(const Json& json, AvailabilityRecord& out, const CodingContext& context,
                         DecodePath& path);
DecodeResult decodeValue(const Json& json, FeatureSwitch& out, const CodingContext& context,
                         DecodePath& path);

}  // namespace qv::manifest
