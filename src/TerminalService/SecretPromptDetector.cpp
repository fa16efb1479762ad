// The secret-prompt rules: the line discipline decides, the output only gives the hint.
#include "TerminalService/SecretPromptDetector.h"

#include <termios.h>

#include <algorithm>
#include <array>
#include <vector>

#include "TerminalService/detail/Scalars.h"
#include "core/Text.h"

namespace qv::terminal::SecretPromptDetector {
namespace {

bool isIgnored(char32_t scalar) {
  if (scalar == U' ' || scalar == U'\t' || scalar == 0x00B7 || scalar == 0x2022 || scalar == 0x2026) return true;
  // Braille patterns of dots 1 to 6 (U+2801-U+283F without U+2805-U+2807) and the single lower dots.
  if (scalar >= 0x2801 && scalar <= 0x283F) return scalar < 0x2805 || scalar > 0x2807;
  static constexpr std::array<char32_t, 12> brailleFrames{0x2840, 0x2880, 0x28C0, 0x28FE, 0x28FD, 0x28FB,
                                                          0x28BF, 0x287F, 0x28DF, 0x28EF, 0x28F7, 0x28FF};
  if (std::ranges::find(brailleFrames, scalar) != brailleFrames.end()) return true;
  if (scalar >= 0x25D0 && scalar <= 0x25D3) return true;  // circles with a black half
  if (scalar >= 0x25F0 && scalar <= 0x25F7) return true;  // squares and circles with a quadrant
  return scalar >= 0x2581 && scalar <= 0x258F;            // block elements
}

}  // namespace

std::optional<bool> isSecretInput(int descriptor) {
  termios attributes{};
  if (::tcgetattr(descriptor, &attributes) != 0) return std::nullopt;
  return (attributes.c_lflag & (ECHO | ICANON)) == ICANON;
}

std::string strippingEscapes(std::string_view text) {
  const std::u32string input = detail::scalars(text);
  std::string result;
  result.reserve(text.size());
  for (std::size_t index = 0; index < input.size();) {
    const char32_t scalar = input[index++];
    if (scalar != 0x1B) {
      detail::appendUtf8(result, scalar);
      continue;
    }
    if (index >= input.size()) break;
    const char32_t kind = input[index++];
    if (kind == U'[') {
      while (index < input.size()) {
        const char32_t byte = input[index++];
        if (byte >= 0x40 && byte <= 0x7E) break;
      }
    } else if (kind == U']') {
      while (index < input.size()) {
        const char32_t byte = input[index++];
        if (byte == 0x07) break;
        if (byte == 0x1B) {
          if (index < input.size()) ++index;
          break;
        }
      }
    }
  }
  return result;
}

bool hasContent(std::string_view text) {
  const std::u32string input = detail::scalars(text);
  return std::ranges::any_of(input, [](char32_t scalar) { return !isIgnored(scalar); });
}

std::optional<std::string> hint(std::span<const std::uint8_t> output) {
  const std::string_view raw(reinterpret_cast<const char*>(output.data()), output.size());
  const std::string text = strippingEscapes(qv::text::sanitizeUtf8(raw));
  std::vector<std::string> lines{std::string{}};
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char byte = text[index];
    if (byte == '\r') {
      if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
      lines.emplace_back();
    } else if (byte == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(byte);
    }
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::string trimmed = qv::text::trimSpaces(*line);
    if (hasContent(trimmed)) return qv::text::graphemePrefix(trimmed, hintLength);
  }
  return std::nullopt;
}

}  // namespace qv::terminal::SecretPromptDetector
