// Numbers, splitting and phrase tests for the parsers of git output.
#include "git/detail/GitText.h"

#include <charconv>

#include "core/Text.h"

namespace qv::git::detail {

std::optional<std::int64_t> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::vector<std::string> splitAtNul(std::span<const std::uint8_t> bytes, bool keepsEmpty) {
  std::vector<std::string> pieces;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\0', start);
    const auto piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (keepsEmpty || !piece.empty()) pieces.push_back(text::sanitizeUtf8(piece));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

bool containsAny(std::string_view text, std::span<const std::string_view> phrases) {
  for (auto phrase : phrases)
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

}  // namespace qv::git::detail
