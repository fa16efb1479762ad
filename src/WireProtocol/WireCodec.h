// The one place frame payloads become values and back. Brings in the JSON coder: include it from
// .cpp files and tests only.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <variant>

#include "core/Bytes.h"
#include "core/Coder.h"
#include "domain/ConnectionFailure.h"
#include "WireProtocol/Frame.h"
#include "WireProtocol/Handshake.h"
#include "WireProtocol/MessageType.h"
#include "WireProtocol/WireCodecFailure.h"

namespace qv::wire {

// How a device's reading of the handshake answer fails: no shared version, or an unreadable answer.
using HandshakeReplyFailure = std::variant<qv::domain::ConnectionFailure, WireCodecFailure>;

// Dates travel as whole milliseconds since 1970 and bytes as padded base64; keys are the declared
// field names, absent optionals are left out, unknown keys ignored. The codec holds no state, so one
// value serves any number of threads.
class WireCodec {
 public:
  template <class T>
  std::expected<qv::Bytes, WireCodecFailure> encode(const T& value) const {
    auto text = qv::encodeText(value, qv::CodingContext::wire());
    if (!text) return std::unexpected(WireCodecFailureCase::malformedPayload{});
    return qv::Bytes::fromText(*text);
  }

  template <class T>
  std::expected<T, WireCodecFailure> decode(std::span<const std::uint8_t> payload) const {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    auto value = qv::decodeText<T>(text, qv::CodingContext::wire());
    if (!value) return std::unexpected(WireCodecFailureCase::malformedPayload{});
    return std::move(*value);
  }

  // A frame with a JSON payload; a binary message type is refused before anything is encoded.
  template <class T>
  std::expected<Frame, WireCodecFailure> jsonFrame(MessageKind kind, std::uint64_t requestID, MessageType messageType,
                                                   const T& value) const {
    if (isBinaryPayloadType(messageType)) return std::unexpected(WireCodecFailureCase::binaryPayloadExpected{messageType});
    return Frame::make(kind, FrameFlags(), requestID, messageType, QV_TRY(encode(value)));
  }

  // A frame with a raw payload and the binary flag; only the six raw-byte message types take one.
  std::expected<Frame, WireCodecFailure> binaryFrame(MessageKind kind, std::uint64_t requestID, MessageType messageType,
                                                     qv::Bytes payload) const;

  // Checks an incoming payload: its size first, then raw bytes only on raw-byte message types. JSON
  // is accepted on every type here.
  static std::expected<void, WireCodecFailure> validate(MessageType messageType, bool isBinary, std::int64_t size,
                                                        std::int64_t limit);

  // The device's reading of the agent's answer to its Hello.
  std::expected<Welcome, HandshakeReplyFailure> decodeHandshakeReply(const Frame& answer) const;
};

}  // namespace qv::wire
