// Versions of product builds, the platforms builds run on, and the builds an advisory addresses.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/CoderFwd.h"
#include "core/Enum.h"

namespace qv::manifest {

// major.minor.patch; a text of two numbers has patch 0.
struct ProductVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  // Two or three dot-separated runs of the digits 0-9, each fitting 64 bits, taken as they stand: no
  // trimming, no sign, no suffix.
  static std::optional<ProductVersion> parse(std::string_view text);
  // "1.4.0".
  std::string description() const;

  friend bool operator==(const ProductVersion&, const ProductVersion&) = default;
  friend auto operator<=>(const ProductVersion&, const ProductVersion&) = default;
};

// A JSON string holding a version; a text that is none fails with "Не версия продукта: " and the text.
DecodeResult decodeValue(const Json& json, ProductVersion& out, const CodingContext& context,
                         DecodePath& path);

// Older readers skip the releases and minimum versions of a platform they do not know.
QV_ENUM(ManifestPlatform, ios, macos, linux)

// The builds an advisory is meant for. An absent member addresses every build; an empty platform
// set addresses none, and so do crossed bounds.
struct ManifestAudience {
  std::optional<EnumSet<ManifestPlatform>> platforms;
  // Inclusive bounds.
  std::optional<ProductVersion> minVersion;
  std::optional<ProductVersion> maxVersion;

  bool includes(ManifestPlatform platform, const ProductVersion& version) const;

  friend bool operator==(const ManifestAudience&, const ManifestAudience&) = default;
};

// Platform names outside the known ones are skipped; a malformed bound fails the audience.
DecodeResult decodeValue(const Json& json, ManifestAudience& out, const CodingContext& context,
                         DecodePath& path);

}  // namespace qv::manifest
