// The date rule of every date the publisher sends: ISO 8601 text, first without, then with fractions
// of a second.
#pragma once

#include <optional>
#include <string_view>

#include "core/CoderFwd.h"
#include "core/Time.h"

namespace qv::manifest {

// 2025-03-01T12:00:00Z or 2025-03-01T12:00:00.250+02:00; none for any other text.
std::optional<Timestamp> parseManifestDate(std::string_view text);

// A JSON string read by that rule; another type or text fails with "Не время ISO 8601: " and the text.
DecodeResult decodeManifestDate(const Json& json, Timestamp& out, DecodePath& path);

}  // namespace qv::manifest
