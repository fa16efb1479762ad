// The 12-byte signalling frame header and its incremental decoder over an accumulating receive buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>

#include "core/Bytes.h"

namespace qv::rendezvous {

// Stored as its wire code; the declaration order differs from the code order (error is 15).
enum class SignalingOperation : std::uint8_t {
  hello = 1,
  helloResult = 2,
  // `register` is a keyword of the language.
  registration = 3,
  registerResult = 4,
  lookup = 5,
  lookupResult = 6,
  signal = 7,
  signalResult = 8,
  deliver = 9,
  ping = 10,
  pong = 11,
  push = 12,
  pushResult = 13,
  relayReserve = 16,
  relayReserveResult = 17,
  prove = 18,
  proveResult = 19,
  error = 15,
};

// None for an unassigned code (0, 14, 20-255).
std::optional<SignalingOperation> signalingOperation(std::uint8_t code);
constexpr std::uint8_t rawCode(SignalingOperation operation) {
  return static_cast<std::uint8_t>(operation);
}

namespace frame_error {
struct UnsupportedVersion {
  std::uint8_t version = 0;
  friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
};
struct UnknownOperation {
  std::uint8_t code = 0;
  std::uint32_t transaction = 0;
  friend bool operator==(const UnknownOperation&, const UnknownOperation&) = default;
};
struct ReservedBitsSet {
  std::uint32_t transaction = 0;
  friend bool operator==(const ReservedBitsSet&, const ReservedBitsSet&) = default;
};
struct PayloadTooLarge {
  std::int64_t length = 0;
  std::int64_t limit = 0;
  friend bool operator==(const PayloadTooLarge&, const PayloadTooLarge&) = default;
};
}  // namespace frame_error

// Why a byte stream lost its frame boundary; none of these can be recovered from.
using SignalingFrameError = std::variant<frame_error::UnsupportedVersion, frame_error::UnknownOperation,
                                         frame_error::ReservedBitsSet, frame_error::PayloadTooLarge>;

struct SignalingFrame {
  std::uint8_t version = 1;
  SignalingOperation operation = SignalingOperation::ping;
  bool isResponse = false;
  std::uint32_t transaction = 0;
  qv::Bytes payload;

  static constexpr std::size_t headerLength = 12;

  // One frame cut from the front of a buffer; `consumed` is always the header plus the payload.
  struct Decoded;

  // The header followed by the payload; the version byte is written as stored.
  qv::Bytes encoded() const;

  // None while `buffer` does not yet hold a whole frame. `limit` is the largest whole frame, header
  // included, that the caller accepts; an oversized frame is refused on its header alone.
  static std::expected<std::optional<Decoded>, SignalingFrameError> decode(
      std::span<const std::uint8_t> buffer, std::int64_t limit);

  friend bool operator==(const SignalingFrame&, const SignalingFrame&) = default;
};

struct SignalingFrame::Decoded {
  SignalingFrame frame;
  std::int64_t consumed = 0;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

}  // namespace qv::rendezvous
