// A short digest naming the network this computer is attached to, and a UDP port that is free right now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TransportKit/paths/NetworkCandidate.h"
#include "core/CoderFwd.h"

namespace qv::transport {

struct NetworkSignature {
  // 32 lowercase hexadecimal digits when computed; any text is accepted.
  std::string rawValue;

  // "4:" and the /24 as dotted decimal, or "6:" and the /64 as 16 hexadecimal digits; none when the text
  // is not an address of `family`.
  static std::optional<std::string> subnetKey(AddressFamily family, const std::string& address);
  // Over the distinct subnet keys of the local candidates; ports and reflexive candidates play no part.
  static std::optional<NetworkSignature> of(const std::vector<NetworkCandidate>& candidates);
  static std::optional<NetworkSignature> current();

  friend bool operator==(const NetworkSignature&, const NetworkSignature&) = default;
  friend auto operator<=>(const NetworkSignature&, const NetworkSignature&) = default;
};
// A single text, its raw value.
qv::DecodeResult decodeValue(const qv::Json& json, NetworkSignature& out, const qv::CodingContext& context,
                             qv::DecodePath& path);
qv::EncodeResult encodeValue(const NetworkSignature& value, const qv::CodingContext& context);

struct ReservedPort {
  // A port the system just handed out and took back: free at this moment, not held for the caller.
  static std::optional<std::uint16_t> pick();
};

}  // namespace qv::transport

template <>
struct std::hash<qv::transport::NetworkSignature> {
  std::size_t operator()(const qv::transport::NetworkSignature& value) const noexcept {
    return std::hash<std::string>()(value.rawValue);
  }
};
