// Encoding and decoding of signalling frames; the header is judged before any payload byte is needed.
#include "RendezvousClient/SignalingFrame.h"

namespace qv::rendezvous {

std::optional<SignalingOperation> signalingOperation(std::uint8_t code) {
  if (code == 0 || code == 14 || code > 19) return std::nullopt;
  return static_cast<SignalingOperation>(code);
}

qv::Bytes SignalingFrame::encoded() const {
  qv::Bytes out;
  out.data.reserve(headerLength + payload.size());
  out.data.push_back(version);
  out.data.push_back(rawCode(operation));
  out.data.push_back(isResponse ? 1 : 0);
  out.data.push_back(0);
  qv::putBigEndian(out, transaction);
  qv::putBigEndian(out, static_cast<std::uint32_t>(payload.size()));
  out.data.insert(out.data.end(), payload.data.begin(), payload.data.end());
  return out;
}

std::expected<std::optional<SignalingFrame::Decoded>, SignalingFrameError> SignalingFrame::decode(
    std::span<const std::uint8_t> buffer, std::int64_t limit) {
  if (buffer.size() < headerLength) return std::nullopt;
  if (buffer[0] != 1) return std::unexpected(frame_error::UnsupportedVersion{buffer[0]});
  const std::uint8_t code = buffer[1];
  const std::uint8_t flags = buffer[2];
  const auto transaction = qv::getBigEndian<std::uint32_t>(buffer, 4);
  if (flags > 1 || buffer[3] != 0) return std::unexpected(frame_error::ReservedBitsSet{transaction});
  const std::int64_t length = qv::getBigEndian<std::uint32_t>(buffer, 8);
  const std::int64_t whole = static_cast<std::int64_t>(headerLength) + length;
  if (whole > limit) return std::unexpected(frame_error::PayloadTooLarge{length, limit});
  const auto operation = signalingOperation(code);
  if (!operation) return std::unexpected(frame_error::UnknownOperation{code, transaction});
  if (static_cast<std::int64_t>(buffer.size()) < whole) return std::nullopt;
  const auto payload = buffer.subspan(headerLength, static_cast<std::size_t>(length));
  return Decoded{SignalingFrame{1, *operation, flags == 1, transaction, qv::Bytes(payload)}, whole};
}

}  // namespace qv::rendezvous
