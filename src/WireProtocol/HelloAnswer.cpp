// Version and limits negotiation applied to one Hello, as the agent answers it.
#include "WireProtocol/HelloAnswer.h"

#include <algorithm>

#include "WireProtocol/Capability.h"
#include "WireProtocol/WireCodec.h"

namespace qv::wire {

namespace {

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::expected<HelloAnswer, WireCodecFailure> answerHello(const Frame& helloRequest, const AgentGreeting& greeting) {
  const WireCodec codec;
  const std::uint64_t requestID = helloRequest.header.requestID;
  HelloAnswer answer;

  auto hello = codec.decode<Hello>(helloRequest.payload);
  if (!hello) return answer;
  std::vector<qv::domain::ProtocolVersion> offered;
  for (const WireProtocolVersion& version : hello->supportedVersions) offered.push_back(version.protocolVersion());
  const ProtocolLimits requestedLimits = hello->limits;
  answer.hello = std::move(*hello);

  const auto chosen = VersionNegotiation::negotiate(offered, greeting.supportedVersions);
  if (!chosen) {
    // An Incompatible always encodes: it holds only integers.
    auto refusal = codec.jsonFrame(MessageKind::response, requestID, MessageType::incompatible,
                                   Incompatible::make(greeting.supportedVersions));
    QV_PRECONDITION(refusal.has_value());
    answer.reply = std::move(*refusal);
    return answer;
  }

  const ProtocolLimits limits = requestedLimits.negotiated(ProtocolLimits::agentDefault);
  const Welcome welcome = Welcome::make(WireProtocolVersion::from(*chosen), greeting.agent, greeting.capabilities, limits,
                                        greeting.grantedCapabilities, greeting.permissions);
  answer.reply = QV_TRY(codec.jsonFrame(MessageKind::response, requestID, MessageType::welcome, welcome));
  answer.welcomed = true;
  answer.limits = limits;
  answer.compressesAfterWelcome = answer.hello && holds(answer.hello->requestedCapabilities, Capability::wireCompression) &&
                                  holds(greeting.capabilities, Capability::wireCompression);
  return answer;
}

}  // namespace qv::wire
