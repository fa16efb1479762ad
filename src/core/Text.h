// Unicode-aware text helpers (on ICU): canonical equality, grapheme counts, trimming and case mapping.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::text {

// Whether every byte is below 0x80.
bool isAscii(std::string_view text);
// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view text);
// The text with every ill-formed sequence replaced by U+FFFD, for texts that are only shown.
std::string sanitizeUtf8(std::string_view text);

// The NFC form of the text (ill-formed input is returned unchanged).
std::string nfc(std::string_view text);
// Unicode canonical equivalence: "é" precomposed equals "e" + combining acute.
bool canonicalEqual(std::string_view a, std::string_view b);
// A hash consistent with canonicalEqual.
std::size_t canonicalHash(std::string_view text);

// The number of user-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters of the text, never cutting one apart.
std::string graphemePrefix(std::string_view text, std::size_t count);

// The text without leading and trailing Unicode space separators and tabs (line breaks stay).
std::string trimSpaces(std::string_view text);
// The text without leading and trailing white space, line breaks included.
std::string trimSpacesAndNewlines(std::string_view text);
// Whether the text is empty or holds only white space and line breaks.
bool isBlank(std::string_view text);
// The non-empty lines of text cut at "\n" only, as JSON-lines files are written (a raw U+2028 may
// stand inside a JSON string, so no other break counts).
std::vector<std::string_view> nonEmptyLines(std::string_view text);

// Full Unicode case mapping in the root locale ("ß" upper-cases to "SS").
std::string lower(std::string_view text);
std::string upper(std::string_view text);

// Case-insensitive comparison in the user's locale (collation at secondary strength).
std::weak_ordering compareLocalizedCaseInsensitive(std::string_view a, std::string_view b);

// std::hash and std::equal_to that follow canonical equivalence, for unordered containers of text.
struct CanonicalHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return canonicalHash(text); }
};
struct CanonicalEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return canonicalEqual(a, b); }
};

}  // namespace qv::text
