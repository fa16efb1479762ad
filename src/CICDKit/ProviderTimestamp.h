// Providers' ISO 8601 time texts to points in time.
#pragma once

#include <optional>
#include <string_view>

#include "core/Time.h"

namespace qv::cicd {

// 2024-05-06T07:08:09.123Z, 2024-05-06T07:08:09Z or 20240506T070809Z, the zone as "Z" or an offset
// ("+02:00", "+0200", "+02"); fractions beyond microseconds are cut off. None for anything else.
std::optional<qv::Timestamp> parseProviderTimestamp(std::optional<std::string_view> text);

}  // namespace qv::cicd
