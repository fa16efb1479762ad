// The order file browsers give names, for lists of names shown to a person.
#pragma once

#include <compare>
#include <string_view>

namespace qv::text {

// Case-insensitive collation in the user's locale with runs of digits compared by their value
// ("build-9" before "build-10").
std::weak_ordering compareLocalizedStandard(std::string_view a, std::string_view b);

}  // namespace qv::text
