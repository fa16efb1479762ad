// The JSON-RPC adapter over scripted server lines: handshake and thread opening, a lost thread, turns,
// items, queued approvals and their answers, refusals and stopping.
#include "AIService/JSONRPCAdapter.h"

#include <gtest/gtest.h>

#include "AIService/AdapterTestSupport.h"

namespace qv::ai {
namespace {

namespace Entry = domain::TranscriptEntryCase;
namespace Request = domain::DetectedRequestCase;

class JSONRPCAdapterTest : public ::testing::Test {
 protected:
  std::vector<std::string> start(const std::string& task,
                                 std::optional<std::string> resuming = std::nullopt) {
    auto started = adapter.startup(workspace, task, resuming);
    state.adapter = started.state;
    return texts(started.messages);
  }
  ParsedOutput feed(std::string_view text) {
    return adapter.parse(OutputFragment{Bytes::fromText(text), at}, "", state);
  }
  static std::vector<std::string> texts(const std::vector<SessionInput>& inputs) {
    std::vector<std::string> lines;
    for (const auto& input : inputs) lines.emplace_back(input.bytes.asText());
    return lines;
  }
  static bool waitsForUser(const ParsedOutput& parsed) {
    return parsed.request && std::holds_alternative<Request::input>(*parsed.request);
  }

  JSONRPCAdapter adapter{ToolLocator{{}}, domain::RiskAssessor::standard()};
  ParserState state;
};

TEST_F(JSONRPCAdapterTest, OpensAThreadAndWaitsForTheUserWithoutATask) {
  EXPECT_EQ(start(""),
            std::vector<std::string>{
                "{\"id\":1,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":\"tallowmere\","
                "\"version\":\"1.0\"}}}\n"});
  EXPECT_EQ(adapter.launchPlan(workspace, "t", std::nullopt, "k"),
            (ProcessLaunchPlan{"codex", {"app-server", "--stdio"}, {}, ToolChannel::pipes}));
  auto handshake = feed("{\"id\":1,\"error\":{\"code\":1}}\n");
  EXPECT_EQ(texts(handshake.replies),
            (std::vector<std::string>{"{\"method\":\"initialized\",\"params\":{}}\n",
                                      "{\"id\":2,\"method\":\"thread\\/start\",\"params\":{}}\n"}));
  auto opened = feed("{\"id\":2,\"result\":{\"thread\":{\"id\":\"th-1\"}}}\n");
  EXPECT_TRUE(opened.replies.empty());
  EXPECT_TRUE(waitsForUser(opened));
  EXPECT_TRUE(waitsForUser(feed("{\"method\":\"something/else\",\"params\":{}}\n")));
  EXPECT_EQ(adapter.resumeKey(state), "th-1");
  EXPECT_EQ(
      adapter.encodeResponse("hi", state).bytes.asText(),
      "{\"id\":3,\"method\":\"turn\\/start\",\"params\":{\"input\":[{\"text\":\"hi\",\"type\":\"text\"}],"
      "\"threadId\":\"th-1\"}}\n");
  EXPECT_FALSE(feed("\n").request);
}

TEST_F(JSONRPCAdapterTest, FallsBackToANewThreadWhenResumingFails) {
  start("do it", "old-thread");
  auto handshake = feed("{\"id\":1,\"result\":{}}\n");
  ASSERT_EQ(handshake.replies.size(), 2u);
  EXPECT_EQ(handshake.replies[1].bytes.asText(),
            "{\"id\":2,\"method\":\"thread\\/resume\",\"params\":{\"threadId\":\"old-thread\"}}\n");
  auto lost = feed("{\"id\":2,\"error\":{\"message\":\"no such thread\"}}\n");
  ASSERT_EQ(lost.entries.size(), 1u);
  EXPECT_EQ(std::get<Entry::notice>(lost.entries[0]).notice,
            domain::ProductNotice(domain::ProductNoticeCase::previousThreadLost{}));
  EXPECT_EQ(texts(lost.replies),
            std::vector<std::string>{"{\"id\":3,\"method\":\"thread\\/start\",\"params\":{}}\n"});
  // A user message before the thread is ready is dropped.
  EXPECT_TRUE(adapter.encodeResponse("early", state).bytes.empty());
  auto ready = feed("{\"id\":3,\"result\":{\"thread\":{\"id\":\"new\"}}}\n");
  EXPECT_EQ(texts(ready.replies),
            std::vector<std::string>{"{\"id\":4,\"method\":\"turn\\/start\",\"params\":{\"input\":"
                                     "[{\"text\":\"do it\",\"type\":\"text\"}],\"threadId\":\"new\"}}\n"});
}

TEST_F(JSONRPCAdapterTest, FollowsItemsAndEndsTheTurnWithTheLastMessage) {
  start("go");
  feed("{\"id\":1,\"result\":{}}\n{\"id\":2,\"result\":{\"thread\":{\"id\":\"t\"}}}\n");
  auto parsed = feed(
      "{\"method\":\"turn/started\",\"params\":{\"turn\":{\"id\":\"u1\"}}}\n"
      "{\"method\":\"item/"
      "started\",\"params\":{\"item\":{\"id\":\"c1\",\"type\":\"commandExecution\",\"command\":\"ls\"}}}\n"
      "{\"method\":\"item/completed\",\"params\":{\"item\":{\"id\":\"c1\",\"type\":\"commandExecution\","
      "\"aggregatedOutput\":\"a.txt\",\"exitCode\":2}}}\n"
      "{\"method\":\"item/"
      "completed\",\"params\":{\"item\":{\"type\":\"agentMessage\",\"text\":\"Listed.\"}}}\n"
      "{\"method\":\"item/completed\",\"params\":{\"item\":{\"type\":\"reasoning\",\"text\":\"why\"}}}\n"
      "{\"method\":\"turn/completed\",\"params\":{}}\n");
  ASSERT_EQ(parsed.entries.size(), 4u);
  EXPECT_EQ(std::get<Entry::toolCall>(parsed.entries[0]).summary, "ls");
  EXPECT_EQ(std::get<Entry::toolOutput>(parsed.entries[1]).text, "a.txt\nexit code 2");
  EXPECT_EQ(std::get<Entry::assistantMessage>(parsed.entries[2]).text, "Listed.");
  EXPECT_EQ(std::get<Entry::assistantMessage>(parsed.entries[3]).text, "[reasoning] why");
  ASSERT_TRUE(waitsForUser(parsed));
  EXPECT_EQ(std::get<Request::input>(*parsed.request).prompt,
            domain::SessionWording(domain::SessionWordingCase::tool{"[reasoning] why"}));
}

TEST_F(JSONRPCAdapterTest, QueuesApprovalsAnswersTheOldestAndRefusesWhatItCannotShow) {
  start("go");
  feed("{\"id\":1,\"result\":{}}\n{\"id\":2,\"result\":{\"thread\":{\"id\":\"t\"}}}\n");
  auto parsed = feed(
      "{\"method\":\"turn/started\",\"params\":{\"turn\":{\"id\":\"u1\"}}}\n"
      "{\"method\":\"item/"
      "started\",\"params\":{\"item\":{\"id\":\"c7\",\"type\":\"commandExecution\",\"command\":\"make\"}}}\n"
      "{\"method\":\"item/started\",\"params\":{\"item\":{\"id\":\"f1\",\"type\":\"fileChange\",\"changes\":"
      "[{\"path\":\"a\"},{\"x\":1},{\"path\":\"b\"}]}}}\n"
      "{\"id\":40,\"method\":\"item/commandExecution/"
      "requestApproval\",\"params\":{\"itemId\":\"c7\",\"reason\":\"build\"}}\n"
      "{\"id\":41,\"method\":\"item/fileChange/requestApproval\",\"params\":{\"itemId\":\"f1\"}}\n"
      "{\"id\":42,\"method\":\"item/commandExecution/requestApproval\",\"params\":{\"itemId\":\"none\"}}\n"
      "{\"id\":43,\"method\":\"server/discover\",\"params\":{}}\n"
      "{\"method\":\"turn/completed\",\"params\":{}}\n");
  EXPECT_EQ(texts(parsed.replies),
            (std::vector<std::string>{"{\"error\":{\"code\":-32601,\"message\":\"method not supported: "
                                      "item\\/commandExecution\\/requestApproval\"},"
                                      "\"id\":42}\n",
                                      "{\"error\":{\"code\":-32601,\"message\":\"method not supported: "
                                      "server\\/discover\"},\"id\":43}\n"}));
  ASSERT_TRUE(parsed.request);
  const auto& first = std::get<Request::approval>(*parsed.request).request;
  EXPECT_EQ(first.action, domain::ProposedAction(domain::ProposedActionCase::runCommand{"make"}));
  EXPECT_EQ(first.description, "make \xE2\x80\x94 build");

  EXPECT_EQ(adapter.encodeDecision(domain::ApprovalDecision::approve, {}, state).bytes.asText(),
            "{\"id\":40,\"result\":{\"decision\":\"accept\"}}\n");
  auto next = feed("");
  ASSERT_TRUE(next.request);
  EXPECT_EQ(std::get<Request::approval>(*next.request).request.action,
            domain::ProposedAction(domain::ProposedActionCase::other{"a, b"}));

  // Stopping: the queued approval is declined before the turn is interrupted.
  feed("{\"method\":\"turn/started\",\"params\":{\"turn\":{\"id\":\"u2\"}}}\n");
  EXPECT_EQ(
      texts(adapter.shutdown(state)),
      (std::vector<std::string>{
          "{\"id\":41,\"result\":{\"decision\":\"decline\"}}\n",
          "{\"id\":4,\"method\":\"turn\\/interrupt\",\"params\":{\"threadId\":\"t\",\"turnId\":\"u2\"}}\n"}));
  EXPECT_TRUE(adapter.encodeDecision(domain::ApprovalDecision::approve, {}, state).bytes.empty());
  ParserState other;
  EXPECT_TRUE(adapter.shutdown(other).empty());
}

TEST(JSONRPCItems, MapsItemsAndRatesCommands) {
  EXPECT_EQ(JSONRPCItems::outputText("out", 0), "out");
  EXPECT_EQ(JSONRPCItems::outputText("", 1), "exit code 1");
  EXPECT_EQ(JSONRPCItems::outputText("", std::nullopt), "");
  EXPECT_FALSE(JSONRPCItems::startedLabel(R"({"id":"f","type":"fileChange"})"));
  EXPECT_TRUE(JSONRPCItems::completedEntries(R"({"type":"reasoning","text":"","content":[{"text":"x"}]})", at)
                  .empty());
  EXPECT_EQ(std::get<Entry::assistantMessage>(
                JSONRPCItems::completedEntries(R"({"type":"plan","content":[{"text":"a"},{"text":"b"}]})", at)
                    .at(0))
                .text,
            "[plan] ab");
  EXPECT_EQ(
      std::get<Entry::userMessage>(
          JSONRPCItems::completedEntries(R"({"type":"userMessage","content":[{"text":"hi"}]})", at).at(0))
          .text,
      "hi");
  EXPECT_TRUE(JSONRPCItems::completedEntries(R"({"type":"fileChange","changes":[]})", at).empty());

  JSONRPCAdapter adapter{ToolLocator{{}}, domain::RiskAssessor::standard()};
  const std::string dangerous = "rm -rf /";
  EXPECT_EQ(adapter.risk(dangerous, R"([{"type":"read"},{"type":"search"}])"), domain::ApprovalRisk::low);
  EXPECT_EQ(adapter.risk(dangerous, R"([{"type":"read"},{"type":"unknown"}])"),
            domain::RiskAssessor::standard().assess(dangerous));
  EXPECT_EQ(adapter.risk(dangerous, "null"), domain::RiskAssessor::standard().assess(dangerous));
}

}  // namespace
}  // namespace qv::ai
