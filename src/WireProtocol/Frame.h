// The binary frame every message travels in: an 18-byte big-endian header and its payload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "core/Bytes.h"
#include "core/Error.h"
#include "core/OptionSet.h"
#include "WireProtocol/MessageType.h"

namespace qv::wire {

// What a frame is; its wire byte is its position plus one.
enum class MessageKind : std::uint8_t {
  request = 1,
  response = 2,
  streamItem = 3,
  streamEnd = 4,
  cancel = 5,
  error = 6,
  event = 7,
  ping = 8,
};

inline constexpr std::array<MessageKind, 8> allMessageKinds{
    MessageKind::request, MessageKind::response, MessageKind::streamItem, MessageKind::streamEnd,
    MessageKind::cancel,  MessageKind::error,    MessageKind::event,      MessageKind::ping,
};

constexpr std::uint8_t rawValue(MessageKind kind) { return static_cast<std::uint8_t>(kind); }

// The kind of a wire byte; bytes outside 1...8 name none.
constexpr std::optional<MessageKind> messageKindFromRaw(std::uint8_t byte) {
  if (byte < 1 || byte > 8) return std::nullopt;
  return static_cast<MessageKind>(byte);
}

// No further frame answers a request after one of these.
constexpr bool endsRequest(MessageKind kind) {
  return kind == MessageKind::response || kind == MessageKind::streamEnd || kind == MessageKind::error;
}

// The header's flag bits; any other bit makes a header unreadable.
struct FrameFlags : qv::OptionSet<FrameFlags, std::uint8_t> {
  using OptionSet::OptionSet;

  static const FrameFlags binary;      // raw bytes, only for the binary message types
  static const FrameFlags reply;       // this ping is the echo of a ping
  static const FrameFlags compressed;  // the payload went through payload compression
  static constexpr std::uint8_t knownBits = 0x07;
};

inline constexpr FrameFlags FrameFlags::binary{0x01};
inline constexpr FrameFlags FrameFlags::reply{0x02};
inline constexpr FrameFlags FrameFlags::compressed{0x04};

// Why a header cannot be read. FrameHeader::decode checks the length, version, kind, flags, reserved
// byte and payload length in that order; the first fault found is the one reported.
namespace FrameDecodingErrorCase {
struct incomplete {
  std::int64_t needed = 0;
  std::int64_t available = 0;
  friend bool operator==(const incomplete&, const incomplete&) = default;
};
struct unsupportedVersion {
  std::uint8_t version = 0;
  friend bool operator==(const unsupportedVersion&, const unsupportedVersion&) = default;
};
struct unknownKind {
  std::uint8_t kind = 0;
  friend bool operator==(const unknownKind&, const unknownKind&) = default;
};
struct reservedNotZero {
  std::uint8_t reserved = 0;
  friend bool operator==(const reservedNotZero&, const reservedNotZero&) = default;
};
struct frameTooLarge {
  std::uint32_t length = 0;
  std::uint32_t limit = 0;
  friend bool operator==(const frameTooLarge&, const frameTooLarge&) = default;
};
struct unknownFlags {
  std::uint8_t flags = 0;
  friend bool operator==(const unknownFlags&, const unknownFlags&) = default;
};
}  // namespace FrameDecodingErrorCase

using FrameDecodingError =
    std::variant<FrameDecodingErrorCase::incomplete, FrameDecodingErrorCase::unsupportedVersion,
                 FrameDecodingErrorCase::unknownKind, FrameDecodingErrorCase::reservedNotZero,
                 FrameDecodingErrorCase::frameTooLarge, FrameDecodingErrorCase::unknownFlags>;

qv::ErrorInfo errorInfo(const FrameDecodingError& error);

struct FrameHeader {
  static constexpr std::uint8_t currentVersion = 1;
  static constexpr std::size_t size = 18;

  std::uint8_t version = currentVersion;
  MessageKind kind = MessageKind::request;
  FrameFlags flags;
  std::uint64_t requestID = 0;
  std::uint16_t messageType = 0;
  std::uint32_t payloadLength = 0;

  bool isBinary() const { return flags.contains(FrameFlags::binary); }
  bool isCompressed() const { return flags.contains(FrameFlags::compressed); }
  // The whole frame's length on the wire.
  std::int64_t frameLength() const { return static_cast<std::int64_t>(size) + payloadLength; }
  std::array<std::uint8_t, size> encoded() const;

  // Reads and checks the header at the start of `bytes`; only the header needs to have arrived, so
  // an oversized frame is refused before its payload comes in.
  static std::expected<FrameHeader, FrameDecodingError> decode(std::span<const std::uint8_t> bytes,
                                                               std::uint32_t maxPayloadLength);

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

// One frame cut from a receive buffer and the number of bytes it occupied there.
struct ExtractedFrame;

struct Frame {
  FrameHeader header;
  qv::Bytes payload;

  // A version-1 frame whose payloadLength is the payload's size, which must fit in 32 bits.
  static Frame make(MessageKind kind, FrameFlags flags, std::uint64_t requestID, std::uint16_t messageType,
                    qv::Bytes payload);
  static Frame make(MessageKind kind, FrameFlags flags, std::uint64_t requestID, MessageType messageType,
                    qv::Bytes payload) {
    return make(kind, flags, requestID, messageType.rawValue, std::move(payload));
  }

  // The header as stored, then the payload; the length field is not recomputed.
  qv::Bytes encoded() const;

  // The first complete frame of a receive buffer, nothing while more bytes are needed, or the header
  // fault. The buffer is never changed; the caller drops the returned count from its front.
  static std::expected<std::optional<ExtractedFrame>, FrameDecodingError> extract(
      std::span<const std::uint8_t> buffer, std::uint32_t maxPayloadLength);

  friend bool operator==(const Frame&, const Frame&) = default;
};

struct ExtractedFrame {
  Frame frame;
  std::size_t consumed = 0;
  friend bool operator==(const ExtractedFrame&, const ExtractedFrame&) = default;
};

}  // namespace qv::wire
