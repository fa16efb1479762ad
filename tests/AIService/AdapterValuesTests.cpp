// Typed lines and their steps, the bounded output tail, fragment decoding and the interface's defaults.
#include "AIService/AIToolAdapter.h"

#include <gtest/gtest.h>

namespace qv::ai {
namespace {

using namespace std::string_literals;

Bytes bytes(std::string_view text) {
  return Bytes::fromText(text);
}

TEST(SessionInput, TypesALineOrStepsCutAtEachNul) {
  struct Case {
    std::string text;
    SessionInput expected;
  };
  const Case cases[] = {
      {"", {bytes("\n"), {}}},
      {"y", {bytes("y\n"), {}}},
      {"1\0\r"s, {bytes("1"), {bytes("\r")}}},
      {"\0\0"s, {}},
      {"\0a\0\0b\0"s, {bytes("a"), {bytes("b")}}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(SessionInput::line(text), expected) << ::testing::PrintToString(text);
}

TEST(ParserStateTail, CutsBackToTheLimitOnlyPastTwiceTheLimit) {
  ParserState state;
  state.appendTail(std::string(16384, 'a'), 8192);
  EXPECT_EQ(state.tail.size(), 16384u);
  state.appendTail("b", 8192);
  EXPECT_EQ(state.tail.size(), 8192u);
  EXPECT_EQ(state.tail.back(), 'b');

  ParserState empty;
  empty.appendTail("x", 0);
  EXPECT_EQ(empty.tail, "");

  // The cut keeps whole characters, so a kept three-byte character is still more than twice a limit
  // of 1 in bytes; the next append cuts again.
  ParserState wide;
  wide.appendTail("€€€", 1);
  EXPECT_EQ(wide.tail, "€");
  wide.appendTail("a", 1);
  EXPECT_EQ(wide.tail, "a");
}

TEST(OutputFragment, DecodesWithReplacementCharacters) {
  EXPECT_EQ((OutputFragment{bytes(""), {}}.text()), "");
  EXPECT_EQ((OutputFragment{bytes("ok \xE2\x82"), {}}.text()), "ok \xEF\xBF\xBD");
}

struct MinimalState {
  std::string key;
};

class MinimalAdapter final : public AIToolAdapter {
 public:
  const domain::AITool& tool() const override { return tool_; }
  domain::AIToolCapabilities capabilities() const override { return domain::AIToolCapabilities::generic; }
  bool readsForeignProcess() const override { return false; }
  std::optional<ToolDetection> detect() const override { return std::nullopt; }
  ProcessLaunchPlan launchPlan(const domain::WorkspacePath&, const std::string&,
                               const std::optional<PermissionEndpoint>&,
                               const std::optional<std::string>&) const override {
    return {};
  }
  ParsedOutput parse(const OutputFragment&, std::string_view, ParserState&) const override { return {}; }
  SessionInput encodeResponse(const std::string& message, ParserState&) const override {
    return SessionInput::line(message);
  }
  SessionInput encodeDecision(domain::ApprovalDecision, const PendingApproval&, ParserState&) const override {
    return {};
  }

 private:
  domain::AITool tool_{domain::AIToolID("minimal"), "Minimal", std::nullopt,
                       domain::AIToolCapabilities::generic};
};

TEST(AIToolAdapter, DefaultsAnswerNothing) {
  MinimalAdapter adapter;
  ParserState state;
  EXPECT_EQ(adapter.approvals(), ApprovalTransport::inOutput);
  EXPECT_TRUE(
      adapter.encodeBridgedDecision(domain::ApprovalDecision::approve, std::nullopt, bytes("{}")).empty());
  EXPECT_FALSE(adapter.decodeBridgedApproval(bytes("{}")));
  EXPECT_FALSE(adapter.resumeKey(state));
  EXPECT_TRUE(adapter.shutdown(state).empty());
  auto startup =
      adapter.startup(domain::WorkspacePath::root(domain::WorkspaceID(Uuid::random())), "", std::nullopt);
  EXPECT_TRUE(startup.messages.empty());
  EXPECT_FALSE(startup.state.has_value());
  EXPECT_FALSE(startup.request);
}

TEST(ParserState, AnotherAdaptersStateCountsAsNone) {
  ParserState state;
  EXPECT_EQ(state.adapterStateIfAny<MinimalState>(), nullptr);
  state.adapter = 42;
  EXPECT_EQ(state.adapterStateIfAny<MinimalState>(), nullptr);
  state.adapterState<MinimalState>().key = "k";
  ASSERT_NE(state.adapterStateIfAny<MinimalState>(), nullptr);
  EXPECT_EQ(state.adapterStateIfAny<MinimalState>()->key, "k");
}

}  // namespace
}  // namespace qv::ai
