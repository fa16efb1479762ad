// The protocol version: a major and a minor number, ordered major first, printed as "1.85".
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace qv::domain {

struct ProtocolVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  // The one version this agent speaks.
  static const ProtocolVersion current;

  // Sides with the same major can talk; they settle on the lower minor.
  constexpr bool isCompatible(const ProtocolVersion& other) const { return major == other.major; }
  std::string text() const;

  friend constexpr bool operator==(const ProtocolVersion&, const ProtocolVersion&) = default;
  friend constexpr auto operator<=>(const ProtocolVersion&, const ProtocolVersion&) = default;
};

inline constexpr ProtocolVersion ProtocolVersion::current{1, 85};

}  // namespace qv::domain

template <>
struct std::hash<qv::domain::ProtocolVersion> {
  std::size_t operator()(const qv::domain::ProtocolVersion& version) const noexcept {
    return (static_cast<std::size_t>(version.major) << 16) | version.minor;
  }
};
