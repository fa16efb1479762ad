// 128-bit UUIDs: parsed in either case, written in upper case, made fresh from the kernel's random source.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

struct Uuid {
  // The 16 bytes in text order.
  std::array<std::uint8_t, 16> bytes{};

  // The 36-character 8-4-4-4-12 form with hexadecimal digits of either case; nothing else.
  static std::optional<Uuid> parse(std::string_view text);
  // A random (version 4) UUID from getrandom.
  static Uuid random();
  // The 36-character form with upper-case digits.
  std::string text() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Fills `out` from the kernel's random source; aborts if it cannot (there is no safe fallback).
void randomBytes(std::span<std::uint8_t> out);

}  // namespace qv

template <>
struct std::hash<qv::Uuid> {
  std::size_t operator()(const qv::Uuid& uuid) const noexcept {
    std::uint64_t high = 0, low = 0;
    for (int index = 0; index < 8; ++index) high = (high << 8) | uuid.bytes[static_cast<std::size_t>(index)];
    for (int index = 8; index < 16; ++index) low = (low << 8) | uuid.bytes[static_cast<std::size_t>(index)];
    return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ull));
  }
};
