// Reading availability records and feature switches.
#include "ServiceManifest/Availability.h"

#include "ServiceManifest/detail/ManifestDecoding.h"
#include "core/Coder.h"

namespace qv::manifest {

DecodeResult decodeValue(const Json& json, AvailabilityRecord& out, const CodingContext& context,
                         DecodePath& path) {
  QV_TRY_VOID(detail::requireObject(json, path));
  AvailabilityRecord record;
  QV_TRY_VOID(detail::readRequired(json, "zone", record.zone, context, path));
  QV_TRY_VOID(detail::readRequired(json, "state", record.state, context, path));
  QV_TRY_VOID(detail::readDate(json, "expiresAt", record.expiresAt, path));
  QV_TRY_VOID(detail::readOptional(json, "advisory", record.advisory, context, path));
  out = std::move(record);
  return {};
}

DecodeResult decodeValue(const Json& json, FeatureSwitch& out, const CodingContext& context,
                         DecodePath& path) {
  QV_TRY_VOID(detail::requireObject(json, path));
  FeatureSwitch feature;
  QV_TRY_VOID(detail::readRequired(json, "name", feature.name, context, path));
  QV_TRY_VOID(detail::readRequired(json, "state", feature.state, context, path));
  QV_TRY_VOID(detail::readDate(json, "expiresAt", feature.expiresAt, path));
  QV_TRY_VOID(detail::readOptional(json, "fixedIn", feature.fixedIn, context, path));
  QV_TRY_VOID(detail::readOptional(json, "reason", feature.reason, context, path));
  out = std::move(feature);
  return {};
}

}  // namespace qv::manifest
