// Answer frames and the intake checks of a session.
#include "AgentCore/SessionFrames.h"

#include "WireProtocol/WireCodec.h"

namespace qv::agent {

using wire::Frame;
using wire::FrameFlags;
using wire::MessageKind;
using wire::MessageType;

namespace SessionFrames {

Frame response(std::uint64_t requestID, MessageType type, qv::Bytes payload, bool isBinary) {
  return Frame::make(MessageKind::response, isBinary ? FrameFlags::binary : FrameFlags(), requestID, type,
                     std::move(payload));
}

Frame streamItem(std::uint64_t requestID, MessageType requestType, ServiceStreamItem item) {
  return Frame::make(MessageKind::streamItem, item.isBinary ? FrameFlags::binary : FrameFlags(), requestID,
                     item.messageType.value_or(requestType), std::move(item.payload));
}

Frame streamEnd(std::uint64_t requestID, MessageType type) {
  return Frame::make(MessageKind::streamEnd, FrameFlags(), requestID, type, qv::Bytes());
}

Frame error(std::uint64_t requestID, const ServiceFailure& failure) {
  auto payload = wire::WireCodec().encode(failure.payload());
  return Frame::make(MessageKind::error, FrameFlags(), requestID, MessageType{0x0000},
                     payload ? std::move(*payload) : qv::Bytes());
}

Frame helloRefusal(const Frame& hello, const contracts::ServiceErrorPayload& refusal) {
  auto payload = wire::WireCodec().encode(refusal);
  return Frame::make(MessageKind::error, FrameFlags(), hello.header.requestID, hello.header.messageType,
                     payload ? std::move(*payload) : qv::Bytes());
}

Frame pingReply(const Frame& ping) {
  return Frame::make(MessageKind::ping, FrameFlags::reply, ping.header.requestID, MessageType::connectionCheck,
                     ping.payload);
}

Frame deliveryProbe(std::uint64_t probeID) {
  return Frame::make(MessageKind::ping, FrameFlags(), probeID, MessageType::connectionCheck, qv::Bytes());
}

Frame event(MessageType type, qv::Bytes payload) {
  return Frame::make(MessageKind::event, FrameFlags(), 0, type, std::move(payload));
}

}  // namespace SessionFrames

RequestIntake checkRequest(const Frame& request, bool cancelledWhileQueued, std::optional<bool> isGreeted,
                           wire::IdempotencyGuard& idempotency, std::int64_t payloadLimit) {
  if (cancelledWhileQueued) return RequestIntakeCase::drop{};
  // Before the handshake even a repeated id is refused.
  if (isGreeted && !*isGreeted) return RequestIntakeCase::refuse{ServiceFailure::notAuthorized};
  const MessageType type{request.header.messageType};
  if (!wire::WireCodec::validate(type, request.header.isBinary(), static_cast<std::int64_t>(request.payload.size()),
                                 payloadLimit))
    return RequestIntakeCase::refuse{ServiceFailure::malformedMessage};
  if (auto remembered = idempotency.cachedResult(request.header.requestID))
    return RequestIntakeCase::repeat{std::move(*remembered)};
  return RequestIntakeCase::serve{};
}

}  // namespace qv::agent
