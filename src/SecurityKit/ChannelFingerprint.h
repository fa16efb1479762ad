// The row of pictures and words both screens show during pairing, derived from the two signing keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"

namespace qv::security {

struct FingerprintSymbol {
  std::string_view emoji;
  std::string_view name;
  friend bool operator==(const FingerprintSymbol&, const FingerprintSymbol&) = default;
};

namespace FingerprintAlphabet {
inline constexpr std::int64_t defaultSymbolCount = 7;
// The protocol's table of 64 symbols; every device holds the same entries in the same order.
const std::array<FingerprintSymbol, 64>& symbols();
}  // namespace FingerprintAlphabet

struct ChannelFingerprint {
  std::vector<FingerprintSymbol> symbols;
  // SHA-256 over the fingerprint label and both keys (32 bytes when computed from keys).
  qv::Bytes digest;

  // The keys are ordered first, so both ends compute the same fingerprint. `symbolCount` lies in 1...32.
  static ChannelFingerprint compute(std::span<const std::uint8_t> agentSigningKey,
                                    std::span<const std::uint8_t> clientSigningKey,
                                    std::int64_t symbolCount = FingerprintAlphabet::defaultSymbolCount);
  // Rebuilt from a digest a peer sent; none when the count is below 1 or the digest is shorter than it.
  static std::optional<ChannelFingerprint> fromDigest(qv::Bytes digest, std::int64_t symbolCount);

  std::vector<std::string> emoji() const;
  // The emoji joined with single spaces.
  std::string displayText() const;
  // The names joined with ", ".
  std::string spokenText() const;
  // Compares the digests only.
  bool matches(const ChannelFingerprint& other) const;

  friend bool operator==(const ChannelFingerprint&, const ChannelFingerprint&) = default;
};

}  // namespace qv::security
