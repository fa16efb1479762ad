// Line breaks in UTF-8 text.
#include "FileService/detail/LineBreaks.h"

namespace qv::files::detail {

std::vector<std::string_view> splitLines(std::string_view text, bool joinCarriageReturnLineFeed) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t index = 0; index < text.size();) {
    const auto byte = static_cast<unsigned char>(text[index]);
    const auto next = [&](std::size_t offset) {
      return index + offset < text.size() ? static_cast<unsigned char>(text[index + offset]) : 0;
    };
    std::size_t length = 0;
    if (byte == '\n' || byte == '\v' || byte == '\f') {
      length = 1;
    } else if (byte == '\r') {
      length = joinCarriageReturnLineFeed && next(1) == '\n' ? 2 : 1;
    } else if (byte == 0xC2 && next(1) == 0x85) {
      length = 2;
    } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      length = 3;
    }
    if (length == 0) {
      ++index;
      continue;
    }
    lines.push_back(text.substr(start, index - start));
    index += length;
    start = index;
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace qv::files::detail
