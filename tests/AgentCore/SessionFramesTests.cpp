// The frames a session answers with, header by header, and the order of the intake checks.
#include <gtest/gtest.h>

#include "AgentCore/SessionFrames.h"

namespace qv::agent {
namespace {

using wire::Frame;
using wire::FrameFlags;
using wire::FrameHeader;
using wire::MessageKind;
using wire::MessageType;

FrameHeader header(MessageKind kind, std::uint8_t flags, std::uint64_t requestID, std::uint16_t type,
                   std::uint32_t length) {
  return FrameHeader{1, kind, FrameFlags(flags), requestID, type, length};
}

TEST(SessionFrames, HeadersOfEveryAnswer) {
  const auto sixteen = qv::Bytes(std::vector<std::uint8_t>(16, 0xAB));
  const Frame ping = Frame::make(MessageKind::ping, FrameFlags(), 77, MessageType::connectionCheck, sixteen);
  struct Case {
    const char* name;
    Frame frame;
    FrameHeader expected;
  };
  const std::vector<Case> cases = {
      {"response", SessionFrames::response(5, MessageType::readFile, qv::Bytes::fromText("{}"), false),
       header(MessageKind::response, 0, 5, 0x0301, 2)},
      {"binary response", SessionFrames::response(5, MessageType::readProcessLogs, sixteen, true),
       header(MessageKind::response, 0x01, 5, 0x0606, 16)},
      {"item with the request's type",
       SessionFrames::streamItem(6, MessageType::search, ServiceStreamItem{qv::Bytes::fromText("[]"), false, {}}),
       header(MessageKind::streamItem, 0, 6, 0x0400, 2)},
      {"item with its own type",
       SessionFrames::streamItem(6, MessageType::search,
                                 ServiceStreamItem{sixteen, true, MessageType::searchProgress}),
       header(MessageKind::streamItem, 0x01, 6, 0x0401, 16)},
      {"stream end", SessionFrames::streamEnd(6, MessageType::search), header(MessageKind::streamEnd, 0, 6, 0x0400, 0)},
      {"cancelled stream end", SessionFrames::streamEnd(6, MessageType{0}), header(MessageKind::streamEnd, 0, 6, 0, 0)},
      {"ping reply", SessionFrames::pingReply(ping), header(MessageKind::ping, 0x02, 77, 0x0004, 16)},
      {"probe", SessionFrames::deliveryProbe(0x4000000000000000ull),
       header(MessageKind::ping, 0, 0x4000000000000000ull, 0x0004, 0)},
      {"event", SessionFrames::event(MessageType::accessRevoked, qv::Bytes::fromText("{}")),
       header(MessageKind::event, 0, 0, 0x0011, 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.frame.header, c.expected) << c.name;
  EXPECT_EQ(SessionFrames::pingReply(ping).payload, sixteen);
}

TEST(SessionFrames, ErrorsCarryTheWireErrorUnderTypeZero) {
  const auto frame = SessionFrames::error(9, ServiceFailure::notAuthorized);
  EXPECT_EQ(frame.header, header(MessageKind::error, 0, 9, 0, frame.header.payloadLength));
  EXPECT_EQ(frame.payload.asText(), R"({"code":"NOT_AUTHORIZED","domain":"security","retryable":false})");

  const Frame hello = Frame::make(MessageKind::request, FrameFlags(), 3, MessageType::hello, qv::Bytes::fromText("{"));
  const auto refusal = SessionFrames::helloRefusal(
      hello, contracts::ServiceErrorPayload{"AGENT_BUSY", "connection", true, contracts::ServiceErrorDetails::forLimit(2)});
  EXPECT_EQ(refusal.header, header(MessageKind::error, 0, 3, 0x0001, refusal.header.payloadLength));
  EXPECT_EQ(refusal.payload.asText(), R"({"code":"AGENT_BUSY","domain":"connection","retryable":true,"details":{"limit":2}})");
}

TEST(RequestIntake, ChecksComeInTheirOrder) {
  ManualClock clock;
  wire::IdempotencyGuard guard(256, std::chrono::seconds(120), [&clock] { return clock.now(); });
  const auto request = [](std::uint64_t id, MessageType type, std::size_t size, bool binary) {
    return Frame::make(MessageKind::request, binary ? FrameFlags::binary : FrameFlags(), id, type,
                       qv::Bytes(std::vector<std::uint8_t>(size, '1')));
  };
  const auto answered = SessionFrames::response(1, MessageType::listWorkspaces, qv::Bytes::fromText("[]"), false);
  guard.remember(answered, 1);
  const auto limit = std::int64_t{4194304};
  auto kindOf = [](const RequestIntake& intake) { return intake.index(); };
  auto refusal = [](const RequestIntake& intake) { return std::get<RequestIntakeCase::refuse>(intake).failure; };

  EXPECT_EQ(kindOf(checkRequest(request(1, MessageType::listWorkspaces, 2, false), true, false, guard, limit)), 0u);
  EXPECT_EQ(refusal(checkRequest(request(1, MessageType::listWorkspaces, 2, false), false, false, guard, limit)),
            ServiceFailure::notAuthorized);
  EXPECT_EQ(refusal(checkRequest(request(2, MessageType::listWorkspaces, 4194305, false), false, true, guard, limit)),
            ServiceFailure::malformedMessage);
  EXPECT_EQ(kindOf(checkRequest(request(2, MessageType::listWorkspaces, 4194304, false), false, true, guard, limit)), 3u);
  EXPECT_EQ(refusal(checkRequest(request(2, MessageType::readFile, 2, true), false, true, guard, limit)),
            ServiceFailure::malformedMessage);
  EXPECT_EQ(kindOf(checkRequest(request(2, MessageType::terminalInput, 2, true), false, std::nullopt, guard, limit)), 3u);
  auto repeated = checkRequest(request(1, MessageType::listWorkspaces, 2, false), false, true, guard, limit);
  ASSERT_EQ(kindOf(repeated), 2u);
  EXPECT_EQ(std::get<RequestIntakeCase::repeat>(repeated).reply, answered);
}

}  // namespace
}  // namespace qv::agent
