// Base64 coding.
#include "core/Bytes.h"

#include <array>

namespace qv {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeReverse() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int index = 0; index < 64; ++index) table[static_cast<unsigned char>(alphabet[index])] = static_cast<std::int8_t>(index);
  return table;
}

constexpr auto reverse = makeReverse();

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    const std::uint32_t group = (bytes[index] << 16) | (bytes[index + 1] << 8) | bytes[index + 2];
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(alphabet[(group >> 6) & 63]);
    out.push_back(alphabet[group & 63]);
  }
  const std::size_t rest = bytes.size() - index;
  if (rest == 1) {
    const std::uint32_t group = bytes[index] << 16;
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t group = (bytes[index] << 16) | (bytes[index + 1] << 8);
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(alphabet[(group >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  Bytes out;
  out.data.reserve(text.size() / 4 * 3);
  for (std::size_t index = 0; index < text.size(); index += 4) {
    const bool last = index + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int offset = 0; offset < 4; ++offset) {
      const char character = text[index + static_cast<std::size_t>(offset)];
      if (character == '=') {
        // Padding only at the end of the last group, in its last one or two places.
        if (!last || offset < 2) return std::nullopt;
        ++padding;
        values[offset] = 0;
        continue;
      }
      if (padding > 0) return std::nullopt;
      values[offset] = reverse[static_cast<unsigned char>(character)];
      if (values[offset] < 0) return std::nullopt;
    }
    const std::uint32_t group = (static_cast<std::uint32_t>(values[0]) << 18) |
                                (static_cast<std::uint32_t>(values[1]) << 12) |
                                (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    out.data.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding == 2) {
      if ((group & 0xFFFF) != 0) return std::nullopt;  // bits after the last byte must be zero
    } else {
      out.data.push_back(static_cast<std::uint8_t>(group >> 8));
      if (padding == 1) {
        if ((group & 0xFF) != 0) return std::nullopt;
      } else {
        out.data.push_back(static_cast<std::uint8_t>(group));
      }
    }
  }
  return out;
}

}  // namespace qv
