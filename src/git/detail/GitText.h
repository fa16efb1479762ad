// Small text helpers the parsers of git output share: numbers, splitting, phrase tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::git::detail {

// A base-10 integer filling the whole text, with an optional leading "+" or "-".
std::optional<std::int64_t> decimal(std::string_view text);

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator);

// Git output split at NUL bytes, each piece with invalid UTF-8 replaced.
std::vector<std::string> splitAtNul(std::span<const std::uint8_t> bytes, bool keepsEmpty);

// Whether the text holds any of the phrases (exact, case-sensitive).
bool containsAny(std::string_view text, std::span<const std::string_view> phrases);
inline bool containsAny(std::string_view text, std::initializer_list<std::string_view> phrases) {
  return containsAny(text, std::span<const std::string_view>(phrases.begin(), phrases.size()));
}

}  // namespace qv::git::detail
