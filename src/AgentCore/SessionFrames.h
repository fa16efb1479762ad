// The frames a session sends back to its device, and the checks a request frame passes before any
// service sees it. Plain functions: the session loop, the gates and the handshake send what they build.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "AgentCore/ServiceRequest.h"
#include "contracts/ServiceErrorPayload.h"
#include "WireProtocol/Frame.h"
#include "WireProtocol/IdempotencyGuard.h"

namespace qv::agent {

namespace SessionFrames {

// The request's id and type, the binary flag when the payload is raw bytes.
wire::Frame response(std::uint64_t requestID, wire::MessageType type, qv::Bytes payload, bool isBinary);
// The item's own message type when it has one, else the request's.
wire::Frame streamItem(std::uint64_t requestID, wire::MessageType requestType, ServiceStreamItem item);
// Empty. A stream the device cancelled ends under the cancel's id with message type 0x0000.
wire::Frame streamEnd(std::uint64_t requestID, wire::MessageType type);
// Message type 0x0000 and no flags whatever the request was; an empty payload when the failure cannot
// be written.
wire::Frame error(std::uint64_t requestID, const ServiceFailure& failure);
// A gate's or the handshake's refusal of a Hello: the Hello's id and message type.
wire::Frame helloRefusal(const wire::Frame& hello, const contracts::ServiceErrorPayload& refusal);
// Flags exactly "reply", the ping's id and payload, message type 0x0004.
wire::Frame pingReply(const wire::Frame& ping);
// A ping without flags and without payload under the pacer's probe id.
wire::Frame deliveryProbe(std::uint64_t probeID);
// An unsolicited event: no flags, request id 0.
wire::Frame event(wire::MessageType type, qv::Bytes payload);

}  // namespace SessionFrames

// What becomes of a request frame before the registry.
namespace RequestIntakeCase {
// The device cancelled it while it waited in the queue: no answer at all.
struct drop {};
struct refuse {
  ServiceFailure failure;
};
// Answered before: the remembered reply goes out again as it was stored.
struct repeat {
  wire::Frame reply;
};
struct serve {};
}  // namespace RequestIntakeCase

using RequestIntake =
    std::variant<RequestIntakeCase::drop, RequestIntakeCase::refuse, RequestIntakeCase::repeat, RequestIntakeCase::serve>;

// The checks in their order: cancelled while queued, greeted (absent: the session has no greeting and
// every request passes), the codec's size and binary-type rules, then the remembered replies.
RequestIntake checkRequest(const wire::Frame& request, bool cancelledWhileQueued, std::optional<bool> isGreeted,
                           wire::IdempotencyGuard& idempotency, std::int64_t payloadLimit);

}  // namespace qv::agent
