// The running build, advisory selection and minimum versions.
#include "ServiceManifest/ProductBuild.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qv::manifest {
namespace {

bool isNumeral(UChar32 character) {
  const auto type = u_charType(character);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::optional<ProductVersion> marketingVersion(std::string_view text) {
  std::int32_t offset = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t end = 0;
  while (offset < length) {
    UChar32 character = 0;
    U8_NEXT(text.data(), offset, length, character);
    if (character != '.' && (character < 0 || !isNumeral(character))) break;
    end = offset;
  }
  auto run = text.substr(0, static_cast<std::size_t>(end));
  if (run.ends_with('.')) run.remove_suffix(1);
  return ProductVersion::parse(run);
}

std::optional<ProductBuild> ProductBuild::running(const AppInfo& app) {
  const auto version = marketingVersion(app.version);
  if (!version) return std::nullopt;
  return ProductBuild{ManifestPlatform::linux, *version};
}

bool AdvisorySelection::isActive(const Advisory& advisory, Timestamp now, Duration tolerance) {
  return saturatingAdd(advisory.startsAt, -tolerance) <= now &&
         now <= saturatingAdd(advisory.endsAt, tolerance);
}

std::vector<Advisory> AdvisorySelection::select(const std::vector<Advisory>& advisories, Timestamp now,
                                                const ProductBuild& build, Duration tolerance,
                                                const std::map<std::string, Timestamp>& dismissed) {
  std::vector<Advisory> selected;
  for (const auto& advisory : advisories) {
    if (dismissed.contains(advisory.id)) continue;
    if (advisory.audience && !advisory.audience->includes(build.platform, build.version)) continue;
    if (!isActive(advisory, now, tolerance)) continue;
    selected.push_back(advisory);
  }
  return selected;
}

std::string OutdatedBuild::id() const {
  return "minimum-version-" + required.description();
}

UpdatePath OutdatedBuild::updatePath() const {
  return platform == ManifestPlatform::ios ? UpdatePath::appStore : UpdatePath::agentUpdate;
}

std::optional<OutdatedBuild> MinimumVersions::outdated(const ProductBuild& build,
                                                       const std::optional<ServiceManifest>& manifest) {
  if (!manifest) return std::nullopt;
  const auto minimum = manifest->minimumVersions.find(build.platform);
  if (minimum == manifest->minimumVersions.end() || build.version >= minimum->second) return std::nullopt;
  return OutdatedBuild{build.version, minimum->second, build.platform};
}

}  // namespace qv::manifest
