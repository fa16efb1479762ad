// Raw DEFLATE compression of whole frame payloads, with a 4-byte length prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Variant.h"

namespace qv::wire {

namespace PayloadCompressionFailureCase {
QV_UNIT_CASE(truncated)
struct tooLarge {
  std::int64_t declared = 0;
  std::int64_t limit = 0;
  friend bool operator==(const tooLarge&, const tooLarge&) = default;
};
QV_UNIT_CASE(corrupted)
}  // namespace PayloadCompressionFailureCase

using PayloadCompressionFailure =
    std::variant<PayloadCompressionFailureCase::truncated, PayloadCompressionFailureCase::tooLarge,
                 PayloadCompressionFailureCase::corrupted>;

qv::ErrorInfo errorInfo(const PayloadCompressionFailure& failure);

namespace PayloadCompression {

// Payloads shorter than this are never compressed.
inline constexpr std::size_t threshold = 512;
// The largest uncompressed length a receiver inflates, whatever the handshake agreed.
inline constexpr std::uint32_t decompressionLimit = 4 * 1024 * 1024;

// The compressed form, or none when the payload is short or compression would not save a byte.
std::optional<qv::Bytes> compress(std::span<const std::uint8_t> payload);

// The uncompressed payload of a compressed one; nothing is returned partially.
std::expected<qv::Bytes, PayloadCompressionFailure> decompress(std::span<const std::uint8_t> compressed);

}  // namespace PayloadCompression

}  // namespace qv::wire
