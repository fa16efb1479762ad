// The gates' refusals and the handshake's plan.
#include "AgentCore/ConnectionGates.h"

#include "AgentCore/ConnectionAcceptor.h"
#include "AgentCore/ServiceFailure.h"
#include "AgentCore/SessionFrames.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {

namespace ConnectionGates {

bool isPairingMessage(wire::MessageType type) {
  return type == wire::MessageType::pairingRequest || type == wire::MessageType::pairingConfirmation;
}

contracts::ServiceErrorPayload busyRefusal(std::int64_t limit) {
  return {std::string(ConnectionErrorCode::agentBusy), std::string(ConnectionErrorCode::domain), true,
          contracts::ServiceErrorDetails::forLimit(limit)};
}

contracts::ServiceErrorPayload locationRefusal() {
  return {std::string(ConnectionErrorCode::locationRequired), std::string(ConnectionErrorCode::domain), true, {}};
}

contracts::ServiceErrorPayload delegationRefusal(std::string_view code) {
  return {std::string(code), std::string(ConnectionErrorCode::domain), false, {}};
}

std::optional<domain::DeviceLocation> statedLocation(const wire::Hello& hello) {
  if (!hello.location) return std::nullopt;
  auto location = hello.location->deviceLocation();
  if (!location.isValid()) return std::nullopt;
  return location;
}

}  // namespace ConnectionGates

std::optional<HandshakePlan> planHandshake(const wire::Frame& hello, const wire::AgentGreeting& greeting,
                                           const domain::RendezvousEndpoints& endpoints) {
  auto answer = wire::answerHello(hello, greeting);
  if (!answer) return std::nullopt;
  if (!answer->reply)
    return HandshakePlan{SessionFrames::helloRefusal(hello, ServiceFailure::malformedMessage.payload()), false, false,
                         std::nullopt};
  HandshakePlan plan{std::move(*answer->reply), answer->welcomed, answer->compressesAfterWelcome, std::nullopt};
  if (!plan.greets) return plan;
  if (auto event = wire::WireCodec().encode(wire::RendezvousEndpointsChangedEvent{endpoints}))
    plan.endpointsEvent = SessionFrames::event(wire::MessageType::rendezvousEndpointsChanged, std::move(*event));
  return plan;
}

}  // namespace qv::agent
