// Character helpers shared by the request detector's units: texts are walked by user-perceived characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "domain/detail/TextScan.h"

namespace qv::domain::detail {

using GlyphSet = std::unordered_set<std::string_view>;

// The first user-perceived character, or the empty text.
std::string_view firstCharacter(std::string_view text);
std::string_view lastCharacter(std::string_view text);
// Blanks (tab and space separators) removed at both ends.
std::string trimmed(std::string_view text);
bool contains(std::string_view text, std::string_view part);
// The pieces between spaces, empty ones dropped.
std::vector<std::string_view> words(std::string_view text);
std::int64_t characterCount(std::string_view text);
// The text without its first `count` characters.
std::string_view dropCharacters(std::string_view text, std::size_t count);
// The character offset of the first occurrence of `part`, or none.
std::optional<std::int64_t> characterOffset(std::string_view text, std::string_view part);
bool startsWithAny(std::string_view text, const GlyphSet& glyphs);
bool hasLetter(std::string_view text);
bool hasDigit(std::string_view text);
// The number of leading U+0020 spaces (a tab ends the count).
std::int64_t leadingSpaces(std::string_view text);
// The text without the given glyphs at either end.
std::string stripped(std::string_view text, const GlyphSet& glyphs);
// The bullets before a tool's messages ("•", "⏺", "●", ...).
const GlyphSet& bulletGlyphs();

std::string joined(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace qv::domain::detail
