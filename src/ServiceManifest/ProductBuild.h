// The running build, the advisories to show it now, and its standing against the minimum versions.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceManifest/Advisory.h"
#include "ServiceManifest/ProductVersion.h"
#include "ServiceManifest/ServiceManifest.h"
#include "core/AppInfo.h"
#include "core/Time.h"

namespace qv::manifest {

struct ProductBuild {
  ManifestPlatform platform = ManifestPlatform::linux;
  ProductVersion version;

  // This computer's build from its version text; none when the text holds no version.
  static std::optional<ProductBuild> running(const AppInfo& app = AppInfo::current());

  friend bool operator==(const ProductBuild&, const ProductBuild&) = default;
};

// The leading run of numerals and dots, one trailing dot dropped, read by ProductVersion::parse:
// "2.4.1 (311)" and "2.4.1-beta" give 2.4.1, "2.4." gives 2.4.0, "v2.4" none.
std::optional<ProductVersion> marketingVersion(std::string_view text);

namespace AdvisorySelection {

inline constexpr std::chrono::seconds tolerance{3600};

// The window from startsAt to endsAt, widened by the tolerance on both sides, holds `now`.
bool isActive(const Advisory& advisory, Timestamp now, Duration tolerance);
// Not dismissed (whatever the record's date), addressed to the build and active now; input order kept.
std::vector<Advisory> select(const std::vector<Advisory>& advisories, Timestamp now,
                             const ProductBuild& build, Duration tolerance,
                             const std::map<std::string, Timestamp>& dismissed);

}  // namespace AdvisorySelection

QV_ENUM(UpdatePath, appStore, agentUpdate)

// A build below the manifest's minimum for its platform.
struct OutdatedBuild {
  ProductVersion current;
  ProductVersion required;
  ManifestPlatform platform = ManifestPlatform::linux;

  // "minimum-version-" and the required version.
  std::string id() const;
  // Phones and tablets update through their store; this computer updates itself.
  UpdatePath updatePath() const;

  friend bool operator==(const OutdatedBuild&, const OutdatedBuild&) = default;
};

namespace MinimumVersions {
std::optional<OutdatedBuild> outdated(const ProductBuild& build,
                                      const std::optional<ServiceManifest>& manifest);
}

}  // namespace qv::manifest
