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
    const auto incompatible = QV_TRY(decode<Incompatible>(answer.payload));
    return std::unexpected(incompatible.connectionFailure(qv::domain::ProtocolVersion::current));
  }
  return QV_TRY(decode<Welcome>(answer.payload));
}

}  // namespace qv::wire
