// The builds the publisher offers, one per platform and version.
#pragma once

#include <optional>
#include <string>

#include "ServiceManifest/ProductVersion.h"
#include "core/CoderFwd.h"
#include "domain/Url.h"

namespace qv::manifest {

struct ManifestRelease {
  ManifestPlatform platform = ManifestPlatform::linux;
  ProductVersion version;
  // The archive; always https.
  domain::Url url;
  // The archive's SHA-256 as 64 lowercase hexadecimal digits, as received.
  std::string sha256;
  // The oldest system version the build runs on.
  std::optional<ProductVersion> minimumSystem;
  // A page on the release; https only.
  std::optional<domain::Url> notes;

  friend bool operator==(const ManifestRelease&, const ManifestRelease&) = default;
};

DecodeResult decodeValue(const Json& json, ManifestRelease& out, const CodingContext& context,
                         DecodePath& path);

}  // namespace qv::manifest
