// The payload codec: JSON settings, raw-byte frames and the incoming payload check.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "WireProtocol/AgentJournalMessages.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/WireCodec.h"
#include "WireProtocol/WireCodecTestSupport.h"

namespace qv::wire {
namespace {

namespace CodecFailure = WireCodecFailureCase;

using testing::codec;
using testing::decodeText;

std::string text(const qv::Bytes& bytes) { return std::string(bytes.asText()); }

TEST(WireCodecTests, DatesAreWholeMillisecondsRoundedHalfAwayFromZero) {
  const auto at = [](std::int64_t microseconds) {
    return AgentDiagnosticsResponse{"", false, qv::timestampFromMicroseconds(microseconds)};
  };
  EXPECT_EQ(text(*codec.encode(at(1'000'500))), R"({"text":"","truncated":false,"agentTime":1001})");
  EXPECT_EQ(text(*codec.encode(at(-500))), R"({"text":"","truncated":false,"agentTime":-1})");
  EXPECT_EQ(decodeText<AgentDiagnosticsResponse>(R"({"text":"","truncated":false,"agentTime":-1})"), at(-1000));
  EXPECT_EQ(decodeText<AgentDiagnosticsResponse>(R"({"text":"","truncated":false,"agentTime":1.5})"),
            std::unexpected(WireCodecFailure(CodecFailure::malformedPayload{})));
}

TEST(WireCodecTests, UnknownKeysAreIgnoredAndMissingRequiredKeysFail) {
  EXPECT_EQ(decodeText<DelegationRevokedEvent>(R"({"subject":"d","extra":[1,2]})"), DelegationRevokedEvent{"d"});
  EXPECT_EQ(decodeText<DelegationRevokedEvent>(R"({"other":"d"})"),
            std::unexpected(WireCodecFailure(CodecFailure::malformedPayload{})));
  EXPECT_EQ(decodeText<DelegationRevokedEvent>("not json"), std::unexpected(WireCodecFailure(CodecFailure::malformedPayload{})));
}

TEST(WireCodecTests, BytesAreBase64AndAnEmptyBufferIsTheEmptyString) {
  EXPECT_EQ(text(*codec.encode(SubmitDelegationRequest{qv::Bytes(), "Watch"})), R"({"delegation":"","displayName":"Watch"})");
  EXPECT_EQ(text(*codec.encode(SubmitDelegationRequest{qv::Bytes{0xFF, 0x00}, "W"})), R"({"delegation":"/wA=","displayName":"W"})");
  EXPECT_EQ(decodeText<SubmitDelegationRequest>(R"({"delegation":"/wA","displayName":"W"})"),
            std::unexpected(WireCodecFailure(CodecFailure::malformedPayload{})));
}

TEST(WireCodecTests, AValueThatCannotBeJsonIsMalformed) {
  const WireDeviceLocation nowhere{std::numeric_limits<double>::quiet_NaN(), 0, std::nullopt, std::nullopt};
  EXPECT_EQ(codec.encode(nowhere), std::unexpected(WireCodecFailure(CodecFailure::malformedPayload{})));
  EXPECT_EQ(codec.encode(DelegationRevokedEvent{"\xFF"}), std::unexpected(WireCodecFailure(CodecFailure::malformedPayload{})));
}

TEST(WireCodecTests, ValidateChecksTheSizeFirstThenRawBytesOnlyOnRawByteTypes) {
  struct Case {
    std::uint16_t type;
    bool isBinary;
    std::int64_t size;
    std::expected<void, WireCodecFailure> expected;
  };
  const std::vector<Case> cases{
      {0x0203, false, 10, {}},
      {0x0203, true, 10, {}},
      {0x0101, true, 10, std::unexpected(CodecFailure::binaryPayloadNotAllowed{MessageType{0x0101}})},
      {0x0101, true, 101, std::unexpected(CodecFailure::payloadTooLarge{101, 100})},
      {0x0101, false, 100, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.type << " binary " << test.isBinary << " size " << test.size);
    EXPECT_EQ(WireCodec::validate(MessageType{test.type}, test.isBinary, test.size, 100), test.expected);
  }
}

TEST(WireCodecTests, FrameBuildersCheckTheTypeBeforeEncoding) {
  // NaN would fail to encode, so a type failure proves the check came first.
  const WireDeviceLocation unencodable{std::nan(""), 0, std::nullopt, std::nullopt};
  EXPECT_EQ(codec.jsonFrame(MessageKind::streamItem, 4, MessageType::terminalOutput, unencodable),
            std::unexpected(WireCodecFailure(CodecFailure::binaryPayloadExpected{MessageType::terminalOutput})));

  const auto raw = codec.binaryFrame(MessageKind::streamItem, 4, MessageType::terminalOutput, qv::Bytes{1, 2});
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->header.flags.rawValue, 0x01);
  EXPECT_EQ(raw->header.payloadLength, 2u);
  EXPECT_EQ(raw->payload, (qv::Bytes{1, 2}));
  EXPECT_EQ(codec.binaryFrame(MessageKind::request, 1, MessageType::hello, qv::Bytes{1}),
            std::unexpected(WireCodecFailure(CodecFailure::binaryPayloadNotAllowed{MessageType::hello})));

  const auto json = codec.jsonFrame(MessageKind::event, 0, MessageType::delegationRevoked, DelegationRevokedEvent{"x"});
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->header, (FrameHeader{1, MessageKind::event, FrameFlags(), 0, 0x0013, 15}));
  EXPECT_EQ(text(json->payload), R"({"subject":"x"})");
}

}  // namespace
}  // namespace qv::wire
