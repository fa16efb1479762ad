// Character-level scanning shared by the domain's text readers: grapheme boundaries and code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::domain::detail {

// Byte offsets of every grapheme-cluster boundary, 0 and the text's size included.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
// The text cut into its grapheme clusters.
std::vector<std::string_view> graphemes(std::string_view text);
// The first code point of the text; -1 when the text is empty or starts ill-formed.
std::int32_t firstCodePoint(std::string_view text);
// Whether a grapheme cluster counts as white space or a line break (judged by its first code point).
bool isWhiteOrNewline(std::string_view character);
// Whether a grapheme cluster is a blank: a tab or a space separator (judged by its first code point).
bool isBlank(std::string_view character);
// Whether a cluster is a letter (category L), or a number (category N), by its first code point.
bool isLetter(std::string_view character);
bool isNumber(std::string_view character);
// Whether a cluster has the White_Space property (by its first code point).
bool isWhite(std::string_view character);
// Whether a cluster is a letter or a number (by its first code point).
bool isLetterOrNumber(std::string_view character);
// The number of UTF-16 code units of the text.
std::size_t utf16Length(std::string_view text);
// The pieces of `text` between every occurrence of `separator`, empty pieces kept.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, std::string_view separator);

}  // namespace qv::domain::detail
