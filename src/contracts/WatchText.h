// The cuts every watch builder applies to texts, counted in user-perceived characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::contracts::watchtext {

// "…", the one mark a cut text carries; it counts as one character.
inline constexpr std::string_view mark = "\u2026";

// The number of user-perceived characters.
std::int64_t length(std::string_view text);
// The first `limit` characters, nothing appended; a negative limit counts as 0.
std::string prefix(std::string_view text, std::int64_t limit);
// A text of more than `limit` characters becomes its first limit − 1 characters and "…"; shorter ones
// stay whole.
std::string prefixWithMark(std::string_view text, std::int64_t limit);
// A text of more than `limit` characters becomes "…" and its last limit − 1 characters.
std::string suffixWithMark(std::string_view text, std::int64_t limit);
// The last `count` characters.
std::string suffix(std::string_view text, std::int64_t count);
// The text without Unicode white space and line breaks at both ends.
std::string trimmed(std::string_view text);

}  // namespace qv::contracts::watchtext
