// The folded search over ASCII texts.
#include "AgentCore/journal/FoldedSearch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qv::agent {

std::optional<bool> asciiContainsFolded(std::string_view text, std::string_view needle) {
  // Eight bytes at a time for the check, the C library's search for the needle's first letter.
  const char* const begin = text.data();
  std::uint64_t seen = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, begin + at, 8);
    seen |= word;
  }
  for (; at < text.size(); ++at) seen |= static_cast<unsigned char>(begin[at]);
  if (seen & 0x8080808080808080ULL) return std::nullopt;
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  const char first = needle.front();
  const char firstUpper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
  const char* from = begin;
  const char* const end = begin + (text.size() - needle.size()) + 1;
  while (from < end) {
    const auto span = static_cast<std::size_t>(end - from);
    const auto* lower = static_cast<const char*>(std::memchr(from, first, span));
    const auto* upper = firstUpper == first ? nullptr : static_cast<const char*>(std::memchr(from, firstUpper, span));
    const char* candidate = !lower ? upper : !upper ? lower : std::min(lower, upper);
    if (!candidate) return false;
    std::size_t index = 1;
    for (; index < needle.size(); ++index) {
      char c = candidate[index];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != needle[index]) break;
    }
    if (index == needle.size()) return true;
    from = candidate + 1;
  }
  return false;
}

}  // namespace qv::agent
