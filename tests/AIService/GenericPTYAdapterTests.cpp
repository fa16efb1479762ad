// The screen adapter over scripted terminal output: characters split across reads, blocks and their
// repeats, the pending line's bound, screen requests, launch plans and typed answers.
#include "AIService/GenericPTYAdapter.h"

#include <gtest/gtest.h>

#include "AIService/AdapterTestSupport.h"

namespace qv::ai {
namespace {

using namespace std::string_literals;

GenericPTYAdapter adapter(std::int64_t blockLimit = 4096,
                          std::optional<GenericPTYAdapter::Arguments> resume = {}) {
  GenericPTYAdapter::Settings settings;
  settings.id = "tool";
  settings.locator = ToolLocator{{}};
  settings.blockLimit = blockLimit;
  settings.taskArguments = [](const std::string& task) { return std::vector<std::string>{"--task", task}; };
  settings.resumeArguments = std::move(resume);
  return GenericPTYAdapter(std::move(settings));
}

std::vector<std::string> outputs(const ParsedOutput& parsed) {
  std::vector<std::string> texts;
  for (const auto& entry : parsed.entries)
    texts.push_back(std::get<domain::TranscriptEntryCase::toolOutput>(entry).text);
  return texts;
}

ParsedOutput feed(const GenericPTYAdapter& tool, ParserState& state, std::string_view bytes,
                  std::string_view screen = "") {
  return tool.parse(OutputFragment{Bytes::fromText(bytes), at}, screen, state);
}

TEST(GenericPTYAdapter, HoldsBackACharacterSplitAcrossReads) {
  auto tool = adapter();
  ParserState state;
  EXPECT_TRUE(feed(tool, state, "\xE2\x94").entries.empty());
  EXPECT_EQ(outputs(feed(tool, state, "\x80 done\n")), std::vector<std::string>{"\xE2\x94\x80 done"});
  EXPECT_EQ(state.lastFragmentAt, at);
  // Bytes that can never finish a character are not held back.
  EXPECT_EQ(outputs(feed(tool, state, "x\x80\x80\x80\n")),
            std::vector<std::string>{"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"});
}

TEST(GenericPTYAdapter, MakesBlocksOfParagraphsAndSkipsRecentRepeats) {
  auto tool = adapter();
  ParserState state;
  EXPECT_EQ(outputs(feed(tool, state, "one\r\ntwo\r\n")), std::vector<std::string>{"one\ntwo"});
  EXPECT_EQ(outputs(feed(tool, state, "first  \n\nsecond\n\xE2\x94\x80\xE2\x94\x80\nthird\x1b[0m\n")),
            (std::vector<std::string>{"first", "second", "third"}));
  // Printed again while still among the recent blocks.
  EXPECT_TRUE(feed(tool, state, "second\n").entries.empty());
  // A line without its line feed waits.
  EXPECT_TRUE(feed(tool, state, "par").entries.empty());
  EXPECT_EQ(outputs(feed(tool, state, "tial\n")), std::vector<std::string>{"partial"});
}

TEST(GenericPTYAdapter, CutsABlockOnceItReachesTheLimit) {
  auto tool = adapter(8);
  ParserState state;
  EXPECT_EQ(outputs(feed(tool, state, "abc\ndefg\nhi\n")), (std::vector<std::string>{"abc\ndefg", "hi"}));
}

TEST(GenericPTYAdapter, BoundsThePendingLine) {
  std::string pending(16385, 'a');
  GenericPTYAdapter::trimPending(pending, 4096);
  EXPECT_EQ(pending.size(), 8192u);
  std::string exact(16384, 'a');
  GenericPTYAdapter::trimPending(exact, 4096);
  EXPECT_EQ(exact.size(), 16384u);
  // The cut moves forward to a character boundary.
  std::string wide = "\xC3\xA9" + std::string(16384, 'b');
  wide.insert(wide.size() - 8192 - 1, "\xC3\xA9");
  GenericPTYAdapter::trimPending(wide, 4096);
  EXPECT_EQ(wide.size(), 8192u);
  EXPECT_EQ(wide.front(), 'b');
  std::string larger(40001, 'c');
  GenericPTYAdapter::trimPending(larger, 10000);
  EXPECT_EQ(larger.size(), 20000u);
}

TEST(GenericPTYAdapter, ReadsTheScreenEvenWithoutALineOfOutput) {
  auto tool = adapter();
  ParserState state;
  auto parsed = feed(tool, state, "Run ls? ", "Run ls -la?\n\n  Allow this command? (y/n)");
  EXPECT_TRUE(parsed.entries.empty());
  ASSERT_TRUE(parsed.request);
  EXPECT_TRUE(std::holds_alternative<domain::DetectedRequestCase::approval>(*parsed.request));
  EXPECT_FALSE(feed(tool, state, "", "").request);
}

TEST(GenericPTYAdapter, LaunchesWithTheTaskOrTheResumeArguments) {
  const auto workspace = domain::WorkspacePath::root(domain::WorkspaceID(Uuid::random()));
  auto plain = adapter();
  auto plan = plain.launchPlan(workspace, "fix it", std::nullopt, "key");
  EXPECT_EQ(plan, (ProcessLaunchPlan{
                      "tool", {"--task", "fix it"}, {{"TERM", "xterm-256color"}}, ToolChannel::terminal}));
  EXPECT_FALSE(plain.capabilities().resumableSessions);

  auto resuming = adapter(4096, [](const std::string& key) {
    return key.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--resume", key};
  });
  EXPECT_TRUE(resuming.capabilities().resumableSessions);
  EXPECT_EQ(resuming.launchPlan(workspace, "t", std::nullopt, "k").arguments,
            (std::vector<std::string>{"--resume", "k"}));
  EXPECT_EQ(resuming.launchPlan(workspace, "t", std::nullopt, "").arguments,
            (std::vector<std::string>{"--task", "t"}));
  EXPECT_EQ(resuming.launchPlan(workspace, "t", std::nullopt, std::nullopt).arguments,
            (std::vector<std::string>{"--task", "t"}));
}

TEST(GenericPTYAdapter, TypesTheChosenReply) {
  auto tool = adapter();
  ParserState state;
  PendingApproval pending{{}, {"2\0\r"s, "n"}};
  EXPECT_EQ(tool.encodeDecision(domain::ApprovalDecision::approve, pending, state),
            (SessionInput{Bytes::fromText("2"), {Bytes::fromText("\r")}}));
  EXPECT_EQ(tool.encodeDecision(domain::ApprovalDecision::reject, pending, state), SessionInput::line("n"));
}

// A message is its text, then Return alone a step later: a Return read with the text is part of a paste.
TEST(GenericPTYAdapter, TypesAMessageThenReturnOnItsOwn) {
  auto tool = adapter();
  ParserState state;
  const auto returnKey = Bytes::fromText("\r");
  struct Case {
    std::string message;
    SessionInput typed;
  };
  const Case cases[] = {
      {"hello", {Bytes::fromText("hello"), {returnKey}}},
      {"two\nlines", {Bytes::fromText("two\nlines"), {returnKey}}},
      {"", {returnKey, {}}},
      {"a\0b"s, {Bytes::fromText("a"), {Bytes::fromText("b"), returnKey}}},
      {"\0\0"s, {returnKey, {}}},
  };
  for (const auto& [message, typed] : cases) EXPECT_EQ(tool.encodeResponse(message, state), typed) << message;
}

}  // namespace
}  // namespace qv::ai
