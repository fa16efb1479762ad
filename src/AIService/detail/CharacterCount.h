// Counting user-perceived characters of tool output without ICU where the text is ASCII, as most of a
// tool's output is: there every byte is a character of its own, but a CR LF pair, which is one.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/Text.h"

namespace qv::ai::detail {

inline std::size_t characterCount(std::string_view text) {
  if (!text::isAscii(text)) return text::graphemeCount(text);
  std::size_t pairs = 0;
  for (auto at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2)) ++pairs;
  return text.size() - pairs;
}

// The bytes of the first `count` characters.
inline std::size_t characterPrefixBytes(std::string_view text, std::size_t count) {
  if (!text::isAscii(text)) return text::graphemePrefix(text, count).size();
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken)
    at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
  return at;
}

}  // namespace qv::ai::detail
