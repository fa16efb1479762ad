// Whole numbers as hosts write them in paths, page links and page headers.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::cicd {

// An optional "+" or "-" and decimal digits within the signed 64-bit range; none for anything else.
inline std::optional<std::int64_t> wholeNumber(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace qv::cicd
