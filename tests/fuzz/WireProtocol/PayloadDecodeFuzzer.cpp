// Decodes arbitrary payloads as the wire protocol's message of a given number. The first two bytes pick
// the number; a payload that decodes must encode and decode back to an equal value.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <span>

#include "WireProtocol/AgentJournalMessages.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/Handshake.h"
#include "WireProtocol/HelloAnswer.h"
#include "WireProtocol/LatencyEcho.h"
#include "WireProtocol/PairingMessages.h"
#include "WireProtocol/WireCodec.h"

namespace {

using namespace qv::wire;

const WireCodec codec;

template <class T>
void roundTrip(std::span<const std::uint8_t> payload) {
  auto value = codec.decode<T>(payload);
  if (!value) return;
  auto encoded = codec.encode(*value);
  if (!encoded) std::abort();
  auto again = codec.decode<T>(*encoded);
  if (!again || !(*again == *value)) std::abort();
}

// The agent's answer to a Hello refuses only a device that shares no major version with it.
void decodeHello(std::span<const std::uint8_t> payload) {
  roundTrip<Hello>(payload);
  const Frame hello = Frame::make(MessageKind::request, FrameFlags(), 1, MessageType::hello, qv::Bytes(payload));
  auto answer = answerHello(hello, AgentGreeting{});
  if (!answer || answer->welcomed || !answer->hello) return;
  for (const auto& version : answer->hello->supportedVersions)
    if (version.major == qv::domain::ProtocolVersion::current.major) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const MessageType type{static_cast<std::uint16_t>((data[0] << 8) | data[1])};
  const std::span<const std::uint8_t> payload(data + 2, size - 2);
  (void)WireCodec::validate(type, (data[0] & 0x80) != 0, static_cast<std::int64_t>(payload.size()),
                            ProtocolLimits::agentDefault.maxPayloadLength);

  // Each payload type under its own message number; any other number picks one by its value, so that
  // mutated numbers keep reaching every type.
  using Decoder = void (*)(MessageType, std::span<const std::uint8_t>);
  struct Entry {
    MessageType type;
    Decoder decoder;
  };
  static constexpr Entry decoders[] = {
      {MessageType::hello, [](MessageType, std::span<const std::uint8_t> bytes) { decodeHello(bytes); }},
      {MessageType::welcome, [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<Welcome>(bytes); }},
      {MessageType::incompatible,
       [](MessageType number, std::span<const std::uint8_t> bytes) {
         roundTrip<Incompatible>(bytes);
         (void)codec.decodeHandshakeReply(Frame::make(MessageKind::response, FrameFlags(), 1, number, qv::Bytes(bytes)));
       }},
      {MessageType::pairingRequest, [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<PairingRequest>(bytes); }},
      {MessageType::pairingChallenge, [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<PairingChallenge>(bytes); }},
      {MessageType::pairingConfirmation,
       [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<PairingConfirmation>(bytes); }},
      {MessageType::pairingOutcome, [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<PairingOutcome>(bytes); }},
      {MessageType::submitDelegation,
       [](MessageType, std::span<const std::uint8_t> bytes) {
         roundTrip<SubmitDelegationRequest>(bytes);
         roundTrip<SubmitDelegationResponse>(bytes);
       }},
      {MessageType::accessRevoked, [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<AccessRevokedEvent>(bytes); }},
      {MessageType::rendezvousEndpointsChanged,
       [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<RendezvousEndpointsChangedEvent>(bytes); }},
      {MessageType::delegationRevoked,
       [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<DelegationRevokedEvent>(bytes); }},
      {MessageType::agentJournal,
       [](MessageType, std::span<const std::uint8_t> bytes) {
         roundTrip<AgentJournalRequest>(bytes);
         roundTrip<AgentJournalResponse>(bytes);
       }},
      {MessageType::subscribeAgentJournal,
       [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<AgentJournalEntryDTO>(bytes); }},
      {MessageType::agentPermissionsChanged,
       [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<AgentPermissionsChangedEvent>(bytes); }},
      {MessageType::agentDiagnostics,
       [](MessageType, std::span<const std::uint8_t> bytes) {
         roundTrip<AgentDiagnosticsRequest>(bytes);
         roundTrip<AgentDiagnosticsResponse>(bytes);
       }},
      {MessageType::latencyEcho, [](MessageType, std::span<const std::uint8_t> bytes) { roundTrip<LatencyEchoPayload>(bytes); }},
  };
  const Entry* chosen = &decoders[type.rawValue % std::size(decoders)];
  for (const Entry& entry : decoders)
    if (entry.type == type) chosen = &entry;
  chosen->decoder(type, payload);
  return 0;
}
