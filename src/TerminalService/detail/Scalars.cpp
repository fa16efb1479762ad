// Scalar decoding over the project's UTF-8 repair, and grapheme-aware removal through ICU.
#include "TerminalService/detail/Scalars.h"

#include "core/Text.h"

namespace qv::terminal::detail {

std::u32string scalars(std::string_view bytes) {
  const std::string text = qv::text::sanitizeUtf8(bytes);
  std::u32string result;
  result.reserve(text.size());
  for (std::size_t index = 0; index < text.size();) {
    const auto lead = static_cast<unsigned char>(text[index]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t scalar = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t more = 1; more < length && index + more < text.size(); ++more) {
      scalar = (scalar << 6) | (static_cast<unsigned char>(text[index + more]) & 0x3F);
    }
    result.push_back(scalar);
    index += length;
  }
  return result;
}

void appendUtf8(std::string& text, char32_t scalar) {
  if (scalar < 0x80) {
    text.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    text.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

void dropLastCharacter(std::string& text) {
  if (text.empty()) return;
  const std::size_t count = qv::text::graphemeCount(text);
  text = qv::text::graphemePrefix(text, count - 1);
}

}  // namespace qv::terminal::detail
