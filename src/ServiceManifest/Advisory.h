// The publisher's advisories and the zones of its service they speak of.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "ServiceManifest/ProductVersion.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/Url.h"

namespace qv::manifest {

QV_ENUM(ManifestZone, publisherNodes, pushGateway, nodeCatalog)

namespace AdvisoryScopeCase {
struct zone {
  static constexpr std::string_view caseName = "zone";
  ManifestZone value = ManifestZone::publisherNodes;
  friend bool operator==(const zone&, const zone&) = default;
};
QV_UNIT_CASE(all)
}  // namespace AdvisoryScopeCase

// What an advisory applies to: one zone, or the whole service ("all").
using AdvisoryScope = std::variant<AdvisoryScopeCase::zone, AdvisoryScopeCase::all>;

namespace AdvisoryScopeCase {
// "all" or a zone's name, case-sensitive; anything else fails with "Незнакомая зона: " and the text.
// Declared here so that the coder finds it beside the cases.
DecodeResult decodeValue(const Json& json, AdvisoryScope& out, const CodingContext& context,
                         DecodePath& path);
}  // namespace AdvisoryScopeCase

QV_ENUM(AdvisoryLevel, info, degraded, maintenance)

struct Advisory {
  // What a dismissal names.
  std::string id;
  AdvisoryLevel level = AdvisoryLevel::info;
  AdvisoryScope scope;
  Timestamp startsAt;
  Timestamp endsAt;
  // 1 to 80 characters.
  std::string title;
  // 1 to 1000 characters.
  std::string body;
  std::optional<domain::Url> url;
  // Absent: every build.
  std::optional<ManifestAudience> audience;

  static constexpr std::size_t maximumTitleLength = 80;
  static constexpr std::size_t maximumBodyLength = 1000;

  friend bool operator==(const Advisory&, const Advisory&) = default;
};

// Dates by the publisher's date rule; an unknown level reads as info, an unusable url as none.
DecodeResult decodeValue(const Json& json, Advisory& out, const CodingContext& context, DecodePath& path);

}  // namespace qv::manifest
