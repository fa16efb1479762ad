// The stream-JSON adapter over scripted tool lines: command lines, user lines, the conversation, its
// key and turn ends, tool summaries, bridged approvals and their answers, and the bound on a line.
#include "AIService/StreamJSONAdapter.h"

#include <gtest/gtest.h>

#include "AIService/AdapterTestSupport.h"

namespace qv::ai {
namespace {

namespace Entry = domain::TranscriptEntryCase;
using domain::SessionWordingCase::product;
using domain::SessionWordingCase::tool;

StreamJSONAdapter adapter() {
  return StreamJSONAdapter(ToolLocator{{}}, domain::RiskAssessor::standard());
}

ParsedOutput feed(const StreamJSONAdapter& claude, ParserState& state, std::string_view text) {
  return claude.parse(OutputFragment{Bytes::fromText(text), at}, "", state);
}

std::optional<domain::SessionWording> prompt(const ParsedOutput& parsed) {
  if (!parsed.request) return std::nullopt;
  return std::get<domain::DetectedRequestCase::input>(*parsed.request).prompt;
}

TEST(StreamJSONAdapter, LaunchesOnPipesWithResumeAndBridge) {
  auto claude = adapter();
  const std::vector<std::string> base{"-p",          "--input-format", "stream-json", "--output-format",
                                      "stream-json", "--verbose"};
  EXPECT_EQ(claude.launchPlan(workspace, "task", std::nullopt, ""),
            (ProcessLaunchPlan{"claude", base, {}, ToolChannel::pipes}));
  PermissionEndpoint bridge{"/run/user/1/q/s.json", "mcp__quorvantel__approve", "http://127.0.0.1:9/k",
                            "secret"};
  auto plan = claude.launchPlan(workspace, "task", bridge, "key-1");
  auto expected = base;
  expected.insert(expected.end(),
                  {"--resume", "key-1", "--mcp-config", "/run/user/1/q/s.json", "--permission-prompt-tool",
                   "mcp__quorvantel__approve", "--permission-mode", "default"});
  EXPECT_EQ(plan.arguments, expected);
  EXPECT_EQ(claude.approvals(), ApprovalTransport::bridged);
}

TEST(StreamJSONAdapter, StartsWithTheTaskAsAUserLineOrWaitsWhenThereIsNone) {
  auto claude = adapter();
  auto started = claude.startup(workspace, "fix a/b \"now\" é", "old");
  ASSERT_EQ(started.messages.size(), 1u);
  EXPECT_EQ(started.messages[0].bytes.asText(),
            "{\"message\":{\"content\":[{\"text\":\"fix a\\/b \\\"now\\\" "
            "é\",\"type\":\"text\"}],\"role\":\"user\"},"
            "\"type\":\"user\"}\n");
  EXPECT_FALSE(started.request);
  ParserState state;
  state.adapter = started.state;
  EXPECT_EQ(claude.resumeKey(state), "old");

  auto idle = claude.startup(workspace, " \n\t ", std::nullopt);
  EXPECT_TRUE(idle.messages.empty());
  ASSERT_TRUE(idle.request);
  EXPECT_EQ(std::get<domain::DetectedRequestCase::input>(*idle.request).prompt,
            domain::SessionWording(product{domain::ProductNoticeCase::toolIsIdle{}}));
  EXPECT_FALSE(claude.resumeKey(ParserState{}));
}

TEST(StreamJSONAdapter, ReadsTheConversationLineByLine) {
  auto claude = adapter();
  ParserState state;
  state.adapter = claude.startup(workspace, "go", "given").state;
  EXPECT_TRUE(feed(claude, state, R"({"type":"system","subtype":"init","session_id":"s-)").entries.empty());
  EXPECT_EQ(claude.resumeKey(state), "given");
  auto parsed = feed(
      claude, state,
      "1\"}\n"
      "not json\n  "
      "\n[1]\n{\"type\":\"other\"}\n{\"type\":\"system\",\"subtype\":\"hook\",\"session_id\":\"x\"}\n"
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"Looking."},{"type":"text","text":""},)"
      R"({"type":"tool_use","name":"Edit","input":{"file_path":"/w/a.c"}},{"type":"tool_use","name":"Grep","input":{"pattern":"p","path":"src"}},)"
      R"({"type":"tool_use","name":"Bash"},{"name":"x"}]}})"
      "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","content":"ok"},)"
      R"({"type":"tool_result","content":[{"text":"a"},{"text":"b"}]},{"type":"tool_result","content":""}]}})"
      "\n");
  EXPECT_EQ(claude.resumeKey(state), "s-1");
  ASSERT_EQ(parsed.entries.size(), 6u);
  EXPECT_EQ(std::get<Entry::assistantMessage>(parsed.entries[0]).text, "Looking.");
  EXPECT_EQ(std::get<Entry::toolCall>(parsed.entries[1]).summary, "Edit: /w/a.c");
  EXPECT_EQ(std::get<Entry::toolCall>(parsed.entries[2]).summary, "Grep: src");
  EXPECT_EQ(std::get<Entry::toolCall>(parsed.entries[3]).summary, "Bash");
  EXPECT_EQ(std::get<Entry::toolOutput>(parsed.entries[4]).text, "ok");
  EXPECT_EQ(std::get<Entry::toolOutput>(parsed.entries[5]).text, "ab");
  EXPECT_FALSE(parsed.request);
  EXPECT_TRUE(state.pending.empty());

  // The turn's end: its own text, else the last assistant text, else the idle notice.
  EXPECT_EQ(prompt(feed(claude, state, "{\"type\":\"result\",\"result\":\"Done.\"}\n")),
            domain::SessionWording(tool{"Done."}));
  EXPECT_EQ(prompt(feed(claude, state, "{\"type\":\"result\",\"result\":\"\"}\n")),
            domain::SessionWording(tool{"Looking."}));
  ParserState fresh;
  EXPECT_EQ(prompt(feed(claude, fresh, "{\"type\":\"result\"}\n")),
            domain::SessionWording(product{domain::ProductNoticeCase::toolIsIdle{}}));
}

TEST(StreamJSONAdapter, SummarisesToolCalls) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"Bash", R"({"command":"ls -la"})", "ls -la"},
      {"Bash", R"({"command":""})", "Bash"},
      {"Write", R"({"file_path":"/a"})", "Write: /a"},
      {"Read", R"({})", "Read"},
      {"WebFetch", R"({})", "WebFetch"},
      {"Grep", R"({"pattern":"x","path":"p"})", "Grep: p"},
      {"Task", R"({"n":3})", "Task: 3"},
      {"Long", R"({"a":")" + std::string(250, 'z') + "\"}", "Long: " + std::string(200, 'z')},
  };
  for (const auto& [name, input, expected] : cases)
    EXPECT_EQ(StreamJSONAdapter::summary(name, input), expected) << name;
}

TEST(StreamJSONAdapter, DecodesBridgedApprovalsAndWritesTheirAnswers) {
  auto claude = adapter();
  auto bash = claude.decodeBridgedApproval(
      Bytes::fromText(R"({"tool_name":"Bash","input":{"command":"rm -rf /tmp/x"},"tool_use_id":"t"})"));
  ASSERT_TRUE(bash);
  EXPECT_EQ(bash->action, domain::ProposedAction(domain::ProposedActionCase::runCommand{"rm -rf /tmp/x"}));
  EXPECT_EQ(bash->risk, domain::RiskAssessor::standard().assess("rm -rf /tmp/x"));
  EXPECT_EQ(bash->confidence, domain::DetectionConfidence::exact);
  EXPECT_EQ(bash->replies, domain::ApprovalReplies::yesNo());

  auto write =
      claude.decodeBridgedApproval(Bytes::fromText(R"({"tool_name":"Write","input":{"file_path":"/w/f"}})"));
  ASSERT_TRUE(write);
  EXPECT_EQ(write->action, domain::ProposedAction(domain::ProposedActionCase::other{"Write: /w/f"}));
  EXPECT_EQ(write->risk, domain::ApprovalRisk::medium);
  EXPECT_FALSE(claude.decodeBridgedApproval(Bytes::fromText(R"({"tool_name":"","input":{}})")));
  EXPECT_FALSE(claude.decodeBridgedApproval(Bytes::fromText("[]")));

  const auto question =
      Bytes::fromText(R"({"tool_name":"Write","input":{"file_path":"/w/f","content":"x"}})");
  EXPECT_EQ(claude.encodeBridgedDecision(domain::ApprovalDecision::approve, "ignored", question).asText(),
            R"({"behavior":"allow","updatedInput":{"content":"x","file_path":"\/w\/f"}})");
  EXPECT_EQ(claude.encodeBridgedDecision(domain::ApprovalDecision::reject, "", question).asText(),
            R"({"behavior":"deny","message":"Denied by the person"})");
  EXPECT_EQ(claude.encodeBridgedDecision(domain::ApprovalDecision::reject, "no", question).asText(),
            R"({"behavior":"deny","message":"no"})");
  EXPECT_EQ(
      claude.encodeBridgedDecision(domain::ApprovalDecision::approve, std::nullopt, Bytes::fromText("{"))
          .asText(),
      R"({"behavior":"allow","updatedInput":{}})");
  ParserState state;
  EXPECT_EQ(claude.encodeDecision(domain::ApprovalDecision::approve, {}, state), SessionInput{});
}

TEST(StreamJSONAdapter, DropsALineThatOutgrowsTheLimitUpToItsLineFeed) {
  auto claude = adapter();
  ParserState state;
  const std::string piece(std::size_t{16} << 20, 'x');
  for (int index = 0; index < 4; ++index) EXPECT_TRUE(feed(claude, state, piece).entries.empty());
  auto dropped = feed(claude, state, "x");
  ASSERT_EQ(dropped.entries.size(), 1u);
  EXPECT_EQ(std::get<Entry::toolOutput>(dropped.entries[0]).text, StreamJSONAdapter::skippedLineNotice);
  EXPECT_TRUE(feed(claude, state, piece).entries.empty());
  auto after = feed(
      claude, state,
      "tail\n{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]}}\n");
  ASSERT_EQ(after.entries.size(), 1u);
  EXPECT_EQ(std::get<Entry::assistantMessage>(after.entries[0]).text, "hi");
}

}  // namespace
}  // namespace qv::ai
