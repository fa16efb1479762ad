// The handshake: version and limits rules, message forms, capability names and the device's reading
// of the answer.
#include <gtest/gtest.h>

#include <set>

#include "WireProtocol/Capability.h"
#include "WireProtocol/Handshake.h"
#include "WireProtocol/HelloAnswer.h"
#include "WireProtocol/WireCodec.h"
#include "WireProtocol/WireCodecTestSupport.h"

namespace qv::wire {
namespace {

using qv::domain::ProtocolVersion;
using Versions = std::vector<ProtocolVersion>;
namespace Connection = qv::domain::ConnectionFailureCase;

using testing::codec;
using testing::decodeText;

TEST(HandshakeTests, TheHighestSharedMajorWithTheLowerMinorWins) {
  struct Case {
    Versions device;
    Versions agent;
    std::optional<ProtocolVersion> expected;
  };
  const std::vector<Case> cases{
      {{{1, 90}, {2, 0}}, {{1, 85}}, ProtocolVersion{1, 85}},
      {{{1, 10}}, {{1, 85}}, ProtocolVersion{1, 10}},
      {{{2, 0}}, {{1, 85}}, std::nullopt},
      {{{1, 3}, {1, 7}}, {{1, 5}}, ProtocolVersion{1, 5}},
      {{{1, 9}, {3, 1}}, {{3, 4}, {1, 2}}, ProtocolVersion{3, 1}},
      {{}, {{1, 85}}, std::nullopt},
      {{{1, 85}}, {}, std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(VersionNegotiation::negotiate(test.device, test.agent), test.expected);
    EXPECT_EQ(VersionNegotiation::negotiate(test.agent, test.device), test.expected);
  }
}

TEST(HandshakeTests, LimitsTakeTheLowerOfEachField) {
  const ProtocolLimits device{8'388'608, 32, 120};
  EXPECT_EQ(device.negotiated(ProtocolLimits::agentDefault), (ProtocolLimits{4'194'304, 32, 90}));
  EXPECT_EQ(ProtocolLimits::agentDefault.negotiated(device), (ProtocolLimits{4'194'304, 32, 90}));
}

TEST(HandshakeTests, HelloReadsWithoutItsOptionalPartsButNotWithoutLimits) {
  const std::string base =
      R"({"supportedVersions":[{"major":1,"minor":85}],"device":{"deviceID":"D","kind":"phone","displayName":"P","appVersion":"2"},"requestedCapabilities":["wire.compression","git"])";
  const auto hello = decodeText<Hello>(base + R"(,"limits":{"maxPayloadLength":1,"streamWindowSize":2,"idleTimeoutSeconds":3}})");
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->delegation, std::nullopt);
  EXPECT_EQ(hello->location, std::nullopt);
  EXPECT_EQ(hello->device.hardwareModel, std::nullopt);
  EXPECT_EQ(hello->limits, (ProtocolLimits{1, 2, 3}));
  EXPECT_FALSE(decodeText<Hello>(base + "}").has_value());

  Hello reordered = *hello;
  reordered.requestedCapabilities = {"git", "wire.compression", "git"};
  EXPECT_EQ(reordered, *hello);
  reordered.requestedCapabilities = {"git"};
  EXPECT_NE(reordered, *hello);
}

TEST(HandshakeTests, WelcomeCarriesEverySwitchOrNone) {
  const DeviceDescriptor agent{"A", "mac", "Studio", "1.0", std::nullopt};
  const Welcome withSwitches = Welcome::make({1, 85}, agent, {}, ProtocolLimits::agentDefault, qv::domain::CapabilitySet::all,
                                             qv::domain::AgentPermissions::none.setting(qv::domain::AgentAbility::enterSecrets, true));
  ASSERT_TRUE(withSwitches.permissions.has_value());
  EXPECT_EQ(withSwitches.permissions->size(), 7u);
  EXPECT_EQ(withSwitches.agentPermissions(),
            qv::domain::AgentPermissions::none.setting(qv::domain::AgentAbility::enterSecrets, true));

  auto encoded = codec.encode(Welcome::make({1, 85}, agent, {}, ProtocolLimits::agentDefault, qv::domain::CapabilitySet::watch, std::nullopt));
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(encoded->asText().find("permissions"), std::string_view::npos);
  EXPECT_NE(encoded->asText().find(R"("grantedCapabilities":47)"), std::string_view::npos);
  const auto decoded = codec.decode<Welcome>(*encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->agentPermissions(), std::nullopt);
}

TEST(HandshakeTests, IncompatibleNamesTheLeastAndTheHighestAgentVersion) {
  const Incompatible single = Incompatible::make(Versions{{1, 85}});
  EXPECT_EQ(single.agentSupports, (std::vector<WireProtocolVersion>{{1, 85}}));
  EXPECT_EQ(single.minimumClientVersion, (WireProtocolVersion{1, 0}));

  const Incompatible several = Incompatible::make(Versions{{1, 2}, {3, 0}, {2, 9}});
  EXPECT_EQ(several.minimumClientVersion, (WireProtocolVersion{1, 0}));
  EXPECT_EQ(several.connectionFailure({2, 0}),
            qv::domain::ConnectionFailure(Connection::incompatibleProtocol{{3, 0}, {2, 0}}));

  const Incompatible empty = Incompatible::make(Versions{});
  EXPECT_EQ(empty.minimumClientVersion, (WireProtocolVersion{ProtocolVersion::current.major, 0}));
  EXPECT_EQ(empty.connectionFailure({2, 0}),
            qv::domain::ConnectionFailure(Connection::incompatibleProtocol{{ProtocolVersion::current.major, 0}, {2, 0}}));
}

TEST(HandshakeTests, TheDeviceReadsTheAnswerByItsMessageType) {
  const Welcome welcome = Welcome::make({1, 85}, {"A", "mac", "Studio", "1.0", "Mac14,3"}, {"git"}, ProtocolLimits::agentDefault,
                                        qv::domain::CapabilitySet::all, std::nullopt);
  const auto welcomeFrame = codec.jsonFrame(MessageKind::response, 1, MessageType::welcome, welcome);
  ASSERT_TRUE(welcomeFrame.has_value());
  EXPECT_EQ(codec.decodeHandshakeReply(*welcomeFrame), welcome);

  // A 0x0003 answer always refuses, even when its payload would also read as a Welcome.
  auto both = qv::encode(welcome);
  auto incompatible = qv::encode(Incompatible::make(Versions{{3, 0}}));
  for (auto& [key, value] : incompatible->items()) (*both)[key] = value;
  Frame refusal = Frame::make(MessageKind::response, FrameFlags(), 1, MessageType::incompatible,
                              qv::Bytes::fromText(both->dump()));
  EXPECT_EQ(codec.decodeHandshakeReply(refusal),
            std::unexpected(HandshakeReplyFailure(qv::domain::ConnectionFailure(
                Connection::incompatibleProtocol{{3, 0}, ProtocolVersion::current}))));

  const Frame garbage = Frame::make(MessageKind::response, FrameFlags(), 1, MessageType::welcome, qv::Bytes::fromText("{}"));
  EXPECT_EQ(codec.decodeHandshakeReply(garbage),
            std::unexpected(HandshakeReplyFailure(WireCodecFailure(WireCodecFailureCase::malformedPayload{}))));
}

TEST(HandshakeTests, TheAgentOffersFiftyEightDistinctCapabilityNames) {
  const std::set<std::string_view> names(Capability::all.begin(), Capability::all.end());
  EXPECT_EQ(names.size(), 58u);
  EXPECT_TRUE(names.contains("wire.compression"));
  EXPECT_TRUE(names.contains("databases.export"));
}

Frame helloFrame(std::uint64_t requestID, const std::string& payload) {
  return Frame::make(MessageKind::request, FrameFlags(), requestID, MessageType::hello, qv::Bytes::fromText(payload));
}

std::string helloJson(const std::string& versions, const std::string& capabilities) {
  return R"({"supportedVersions":)" + versions +
         R"(,"device":{"deviceID":"D","kind":"phone","displayName":"P","appVersion":"2"},"requestedCapabilities":)" +
         capabilities + R"(,"limits":{"maxPayloadLength":8388608,"streamWindowSize":32,"idleTimeoutSeconds":120}})";
}

TEST(HandshakeTests, TheAgentWelcomesASharedVersionWithNegotiatedLimits) {
  const AgentGreeting greeting{.agent = {"A", "mac", "Studio", "1.0", std::nullopt},
                               .grantedCapabilities = qv::domain::CapabilitySet::all,
                               .permissions = std::nullopt};
  const auto answer = answerHello(helloFrame(9, helloJson(R"([{"major":1,"minor":90}])", R"(["wire.compression","nonsense"])")), greeting);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->welcomed);
  EXPECT_TRUE(answer->compressesAfterWelcome);
  EXPECT_EQ(answer->reply->header, (FrameHeader{1, MessageKind::response, FrameFlags(), 9, 0x0002, answer->reply->header.payloadLength}));
  const auto welcome = codec.decode<Welcome>(answer->reply->payload);
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(welcome->chosenVersion, (WireProtocolVersion{1, 85}));
  EXPECT_EQ(welcome->limits, (ProtocolLimits{4'194'304, 32, 90}));
  EXPECT_EQ(welcome->capabilities.size(), 58u);

  const auto plain = answerHello(helloFrame(1, helloJson(R"([{"major":1,"minor":10}])", "[]")), greeting);
  EXPECT_FALSE(plain->compressesAfterWelcome);
}

TEST(HandshakeTests, TheAgentRefusesANewerMajorWithIncompatible) {
  const auto answer = answerHello(helloFrame(3, helloJson(R"([{"major":2,"minor":0}])", "[]")), AgentGreeting{});
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->welcomed);
  EXPECT_EQ(answer->reply->header.messageType, MessageType::incompatible.rawValue);
  EXPECT_EQ(codec.decode<Incompatible>(answer->reply->payload), Incompatible::make(Versions{ProtocolVersion::current}));
}

// A Hello with this delegation text in place of its last brace.
std::string helloWithDelegation(const std::string& delegation) {
  auto json = helloJson(R"([{"major":1,"minor":85}])", "[]");
  json.pop_back();
  return json + R"(,"delegation":")" + delegation + R"("})";
}

TEST(HandshakeTests, AnUnreadableHelloGetsNoAnswerOfItsOwn) {
  // Cut short, and a delegation that is not canonical base64: neither may greet a session.
  for (const std::string& payload : {std::string("{\"supportedVersions\":"), helloWithDelegation("e31=")}) {
    const auto answer = answerHello(helloFrame(4, payload), AgentGreeting{});
    ASSERT_TRUE(answer.has_value()) << payload;
    EXPECT_FALSE(answer->welcomed);
    EXPECT_EQ(answer->hello, std::nullopt);
    EXPECT_EQ(answer->reply, std::nullopt);
    EXPECT_FALSE(answer->compressesAfterWelcome);
  }
  const auto readable = answerHello(helloFrame(4, helloWithDelegation("e30=")), AgentGreeting{});
  ASSERT_TRUE(readable.has_value());
  EXPECT_TRUE(readable->welcomed);
  EXPECT_EQ(readable->hello->delegation, qv::Bytes::fromText("{}"));
}

}  // namespace
}  // namespace qv::wire
