// ISO 8601 date-times with a zone designator, read strictly in one of their written forms.
#pragma once

#include <optional>
#include <string_view>

#include "core/Time.h"

namespace qv {

enum class Iso8601Form {
  // 2024-05-06T07:08:09Z
  extended,
  // 2024-05-06T07:08:09.123Z: at least one digit after the point; beyond microseconds cut off.
  extendedWithFraction,
  // 20240506T070809Z
  basic,
};

// The zone as "Z" or an offset ("+02:00", "+0200", "+02"). None for text not of exactly that form.
std::optional<Timestamp> parseIso8601(std::string_view text, Iso8601Form form);

}  // namespace qv
