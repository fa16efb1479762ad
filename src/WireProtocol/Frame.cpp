// Writing frame headers and cutting checked frames out of a receive buffer.
#include "WireProtocol/Frame.h"

#include <algorithm>
#include <limits>

namespace qv::wire {

std::array<std::uint8_t, FrameHeader::size> FrameHeader::encoded() const {
  std::array<std::uint8_t, size> bytes{};
  bytes[0] = version;
  bytes[1] = wire::rawValue(kind);
  bytes[2] = flags.rawValue;
  bytes[3] = 0;
  for (int index = 0; index < 8; ++index) bytes[4 + index] = static_cast<std::uint8_t>(requestID >> (56 - 8 * index));
  bytes[12] = static_cast<std::uint8_t>(messageType >> 8);
  bytes[13] = static_cast<std::uint8_t>(messageType);
  for (int index = 0; index < 4; ++index)
    bytes[14 + index] = static_cast<std::uint8_t>(payloadLength >> (24 - 8 * index));
  return bytes;
}

std::expected<FrameHeader, FrameDecodingError> FrameHeader::decode(std::span<const std::uint8_t> bytes,
                                                                   std::uint32_t maxPayloadLength) {
  using namespace FrameDecodingErrorCase;
  if (bytes.size() < FrameHeader::size)
    return std::unexpected(incomplete{static_cast<std::int64_t>(FrameHeader::size), static_cast<std::int64_t>(bytes.size())});
  if (bytes[0] != FrameHeader::currentVersion) return std::unexpected(unsupportedVersion{bytes[0]});
  const std::optional<MessageKind> kind = messageKindFromRaw(bytes[1]);
  if (!kind) return std::unexpected(unknownKind{bytes[1]});
  if (bytes[2] > FrameFlags::knownBits) return std::unexpected(unknownFlags{bytes[2]});
  if (bytes[3] != 0) return std::unexpected(reservedNotZero{bytes[3]});

  FrameHeader header;
  header.version = FrameHeader::currentVersion;
  header.kind = *kind;
  header.flags = FrameFlags(bytes[2]);
  header.requestID = qv::getBigEndian<std::uint64_t>(bytes, 4);
  header.messageType = qv::getBigEndian<std::uint16_t>(bytes, 12);
  header.payloadLength = qv::getBigEndian<std::uint32_t>(bytes, 14);
  if (header.payloadLength > maxPayloadLength)
    return std::unexpected(frameTooLarge{header.payloadLength, maxPayloadLength});
  return header;
}

Frame Frame::make(MessageKind kind, FrameFlags flags, std::uint64_t requestID, std::uint16_t messageType,
                  qv::Bytes payload) {
  QV_PRECONDITION(payload.size() <= std::numeric_limits<std::uint32_t>::max());
  FrameHeader header{FrameHeader::currentVersion, kind, flags, requestID, messageType,
                     static_cast<std::uint32_t>(payload.size())};
  return Frame{header, std::move(payload)};
}

qv::Bytes Frame::encoded() const {
  // Sized once: the header, then the payload copied in a single pass.
  qv::Bytes bytes;
  bytes.data.resize(FrameHeader::size + payload.size());
  const auto head = header.encoded();
  std::copy(head.begin(), head.end(), bytes.data.begin());
  std::copy(payload.data.begin(), payload.data.end(), bytes.data.begin() + FrameHeader::size);
  return bytes;
}

std::expected<std::optional<ExtractedFrame>, FrameDecodingError> Frame::extract(std::span<const std::uint8_t> buffer,
                                                                                std::uint32_t maxPayloadLength) {
  auto header = FrameHeader::decode(buffer, maxPayloadLength);
  if (!header) {
    if (std::holds_alternative<FrameDecodingErrorCase::incomplete>(header.error())) return std::nullopt;
    return std::unexpected(header.error());
  }
  // 18 + a 32-bit length cannot overflow size_t on the 64-bit targets we build for.
  const std::size_t length = FrameHeader::size + static_cast<std::size_t>(header->payloadLength);
  if (buffer.size() < length) return std::nullopt;
  Frame frame{*header, qv::Bytes(buffer.subspan(FrameHeader::size, header->payloadLength))};
  return ExtractedFrame{std::move(frame), length};
}

qv::ErrorInfo errorInfo(const FrameDecodingError& error) {
  return qv::ErrorInfo{"FrameDecodingError", "protocol", static_cast<std::int64_t>(error.index()), std::nullopt};
}

}  // namespace qv::wire
