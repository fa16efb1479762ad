// The payload codec's checks, raw frames and the reading of the handshake answer.
#include "WireProtocol/WireCodec.h"

namespace qv::wire {

qv::ErrorInfo errorInfo(const WireCodecFailure& failure) {
  return qv::ErrorInfo{"WireCodec.Failure", "protocol", static_cast<std::int64_t>(failure.index()), std::nullopt};
}

std::expected<Frame, WireCodecFailure> WireCodec::binaryFrame(MessageKind kind, std::uint64_t requestID,
                                                              MessageType messageType, qv::Bytes payload) const {
  if (!isBinaryPayloadType(messageType)) return std::unexpected(WireCodecFailureCase::binaryPayloadNotAllowed{messageType});
  return Frame::make(kind, FrameFlags::binary, requestID, messageType, std::move(payload));
}

std::expected<void, WireCodecFailure> WireCodec::validate(MessageType messageType, bool isBinary, std::int64_t size,
                                                          std::int64_t limit) {
  if (size > limit) return std::unexpected(WireCodecFailureCase::payloadTooLarge{size, limit});
  if (!isBinary || isBinaryPayloadType(messageType)) return {};
  return std::unexpected(WireCodecFailureCase::binaryPayloadNotAllowed{messageType});
}

std::expected<Welcome, HandshakeReplyFailure> WireCodec::decodeHandshakeReply(const Frame& answer) const {
  if (MessageType{answer.header.messageType} == MessageType::incompatible) {
    auto incompatible = decode<Incompatible>(answer.payload);
    if (!incompatible) return std::unexpected(incompatible.error());
    return std::unexpected(incompatible->connectionFailure(qv::domain::ProtocolVersion::current));
  }
  auto welcome = decode<Welcome>(answer.payload);
  if (!welcome) return std::unexpected(welcome.error());
  return std::move(*welcome);
}

}  // namespace qv::wire
