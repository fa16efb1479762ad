// The typed text's tail and how often a screen shows it.
#include "TerminalService/TypedEcho.h"

#include <algorithm>

#include "core/Text.h"
#include "domain/PlainText.h"

namespace qv::terminal {

namespace {

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

std::string typedTail(std::string_view text) {
  const auto lineFeed = text.rfind('\n');
  const std::string line = text::trimSpaces(lineFeed == std::string_view::npos ? text : text.substr(lineFeed + 1));
  std::size_t start = line.size();
  for (std::size_t taken = 0; start > 0 && taken < typedTailCharacters; ++taken) {
    do --start;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80);
  }
  return line.substr(start);
}

std::size_t typedCount(const std::vector<std::string>& rows, std::string_view typed) {
  std::string joined;
  std::string spaced;
  for (const auto& row : rows) {
    const auto inner = domain::PlainText::trimFrame(row);
    if (inner.empty()) continue;
    joined += inner;
    if (!spaced.empty()) spaced += ' ';
    spaced += inner;
  }
  return std::max(occurrences(joined, typed), occurrences(spaced, typed));
}

}  // namespace qv::terminal
