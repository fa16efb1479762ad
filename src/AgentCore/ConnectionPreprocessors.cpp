// The gates, the handshake and the pairing responder.
#include "AgentCore/ConnectionPreprocessors.h"

#include "AgentCore/ConnectionGates.h"
#include "AgentCore/MacHardware.h"
#include "AgentCore/SessionFrames.h"
#include "Concurrency/TaskHandle.h"
#include "WireProtocol/PairingMessages.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {

using concurrency::Async;
using wire::Frame;
using wire::MessageType;

namespace {

// Sends and forgets: a channel that is gone changes nothing for the gate.
Async<void> sendRefusal(const std::shared_ptr<transport::Channel>& channel, const Frame& hello,
                        const contracts::ServiceErrorPayload& refusal) {
  auto frame = SessionFrames::helloRefusal(hello, refusal);
  co_await channel->send(std::move(frame));
}

template <class T>
Async<void> sendAnswer(const std::shared_ptr<transport::Channel>& channel, std::uint64_t requestID, MessageType type,
                       const T& payload) {
  auto encoded = wire::WireCodec().encode(payload);
  if (!encoded) co_return;
  auto frame = Frame::make(wire::MessageKind::response, wire::FrameFlags(), requestID, type, std::move(*encoded));
  co_await channel->send(std::move(frame));
}

}  // namespace

bool PairingResponder::handles(MessageType type) { return ConnectionGates::isPairingMessage(type); }

Async<void> PairingResponder::handle(Frame frame, std::shared_ptr<transport::Channel> channel,
                                     concurrency::Executor executor) const {
  const MessageType type{frame.header.messageType};
  if (type == MessageType::pairingRequest) {
    co_await answerRequest(std::move(frame), std::move(channel));
  } else if (type == MessageType::pairingConfirmation) {
    auto task = [responder = *this, frame = std::move(frame), channel = std::move(channel)](
                    concurrency::CancelToken) mutable -> Async<void> {
      co_await answerConfirmation(std::move(responder), std::move(frame), std::move(channel));
    };
    concurrency::spawn(executor, std::move(task));
  }
}

Async<void> PairingResponder::answerRequest(Frame frame, std::shared_ptr<transport::Channel> channel) const {
  const auto requestID = frame.header.requestID;
  auto request = wire::WireCodec().decode<wire::PairingRequest>(frame.payload);
  if (!request) {
    const auto outcome = wire::PairingOutcome::failed(wire::PairingFailure::invalidProof);
    co_await sendAnswer(channel, requestID, MessageType::pairingOutcome, outcome);
    co_return;
  }
  auto service = service_;
  auto challenge = co_await service->begin(std::move(*request), connection_);
  if (challenge) {
    co_await sendAnswer(channel, requestID, MessageType::pairingChallenge, *challenge);
  } else {
    const auto outcome = wire::PairingOutcome::failed(challenge.error());
    co_await sendAnswer(channel, requestID, MessageType::pairingOutcome, outcome);
  }
}

Async<void> PairingResponder::answerConfirmation(PairingResponder responder, Frame frame,
                                                 std::shared_ptr<transport::Channel> channel) {
  const auto requestID = frame.header.requestID;
  auto confirmation = wire::WireCodec().decode<wire::PairingConfirmation>(frame.payload);
  wire::PairingOutcome outcome = wire::PairingOutcome::failed(wire::PairingFailure::fingerprintMismatch);
  if (confirmation) {
    auto paired = co_await responder.service_->confirm(std::move(confirmation->fingerprintDigest),
                                                       confirmation->confirmed, responder.connection_);
    if (paired) {
      auto agent = co_await responder.agent_();
      outcome = wire::PairingOutcome::succeeded(std::move(agent));
    } else {
      outcome = wire::PairingOutcome::failed(paired.error());
    }
  }
  co_await sendAnswer(channel, requestID, MessageType::pairingOutcome, outcome);
}

Async<bool> PairingPreprocessor::process(const Frame& frame, std::shared_ptr<transport::Channel> channel) {
  if (!PairingResponder::handles(MessageType{frame.header.messageType})) co_return false;
  co_await responder_.handle(frame, std::move(channel), executor_);
  co_return true;
}

Async<bool> BusyPreprocessor::process(const Frame& frame, std::shared_ptr<transport::Channel> channel) {
  if (frame.header.messageType != MessageType::hello.rawValue) co_return false;
  co_await sendRefusal(channel, frame, ConnectionGates::busyRefusal(limit_));
  co_return true;
}

Async<bool> LocationPreprocessor::process(const Frame& frame, std::shared_ptr<transport::Channel> channel) {
  if (frame.header.messageType != MessageType::hello.rawValue) co_return false;
  const bool required = co_await isRequired_();
  if (!required) co_return false;
  // An unreadable Hello passes on: the handshake refuses it.
  auto hello = wire::WireCodec().decode<wire::Hello>(frame.payload);
  if (!hello) co_return false;
  auto location = ConnectionGates::statedLocation(*hello);
  co_await report_(location);
  if (location) co_return false;
  co_await sendRefusal(channel, frame, ConnectionGates::locationRefusal());
  co_return true;
}

Async<bool> DelegationPreprocessor::process(const Frame& frame, std::shared_ptr<transport::Channel> channel) {
  if (frame.header.messageType != MessageType::hello.rawValue) co_return false;
  auto hello = wire::WireCodec().decode<wire::Hello>(frame.payload);
  if (!hello) co_return false;
  auto admission = co_await admit_(std::move(*hello));
  if (auto* delegated = std::get_if<DelegationAdmissionCase::delegated>(&admission)) {
    co_await grant_(delegated->capabilities);
    co_return false;
  }
  if (auto* refused = std::get_if<DelegationAdmissionCase::refused>(&admission)) {
    co_await sendRefusal(channel, frame, ConnectionGates::delegationRefusal(refused->code));
    if (refused_) co_await refused_(refused->code);
    co_return true;
  }
  co_return false;
}

Async<bool> HandshakePreprocessor::process(const Frame& frame, std::shared_ptr<transport::Channel> channel) {
  if (frame.header.messageType != MessageType::hello.rawValue) co_return false;
  wire::AgentGreeting greeting;
  greeting.supportedVersions = parts_.supportedVersions;
  std::string agentID;
  if (parts_.agentID) agentID = co_await parts_.agentID();
  greeting.agent = wire::DeviceDescriptor{std::move(agentID), "mac", parts_.agentName, parts_.appVersion,
                                          MacHardware::model()};
  greeting.capabilities = parts_.capabilities;
  if (parts_.granted) greeting.grantedCapabilities = co_await parts_.granted();
  if (parts_.permissions) greeting.permissions = co_await parts_.permissions();
  domain::RendezvousEndpoints endpoints;
  if (parts_.rendezvous) endpoints = co_await parts_.rendezvous();

  auto plan = planHandshake(frame, greeting, endpoints);
  if (!plan) co_return true;
  // Greeted before the Welcome leaves, so a request right behind the Hello is admitted.
  if (plan->greets && parts_.greeting) co_await parts_.greeting->markGreeted();
  co_await channel->send(std::move(plan->reply));
  if (plan->compresses && parts_.compressionRequested) co_await parts_.compressionRequested();
  if (plan->endpointsEvent) co_await channel->send(std::move(*plan->endpointsEvent));
  co_return true;
}

}  // namespace qv::agent
