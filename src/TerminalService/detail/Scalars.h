// Unicode scalars of output text: decoding with replacement and encoding back to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qv::terminal::detail {

// The scalars of the bytes read as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::u32string scalars(std::string_view bytes);
void appendUtf8(std::string& text, char32_t scalar);
// The text without its last grapheme cluster; unchanged when empty.
void dropLastCharacter(std::string& text);

}  // namespace qv::terminal::detail
