// The Grok record reader over update logs the test writes: prompts and replies from chunks, calls and
// their updates, a background command ended by a task notice, and a subagent log beside the session.
#include "AIService/readers/GrokRecordReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AIService/readers/RecordFixtures.h"
#include "AIService/readers/RecordText.h"
#include "support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using namespace testing;
using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
namespace fs = std::filesystem;
using Task = domain::ToolBackgroundTask;

int event = 0;

std::string update(json body, std::int64_t micros = 1'759'395'600'000'000) {
  return json{{"jsonrpc", "2.0"}, {"method", "session/update"}, {"timestamp_us", micros},
              {"params", {{"sessionId", "s1"}, {"_meta", {{"eventId", "ev-" + std::to_string(++event)}}}, {"update", body}}}}
      .dump();
}
std::string userChunk(const std::string& text, int index) {
  return update({{"sessionUpdate", "user_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}, {"_meta", {{"promptIndex", index}}}});
}
std::string agentChunk(const std::string& text) {
  return update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}});
}
std::string call(const std::string& id, const std::string& name, json input) {
  return update({{"sessionUpdate", "tool_call"}, {"toolCallId", id}, {"title", name}, {"rawInput", input}});
}
std::string callUpdate(const std::string& id, const std::string& status, const std::string& output, json extra = json::object()) {
  json body = {{"sessionUpdate", "tool_call_update"}, {"toolCallId", id}, {"status", status},
               {"content", json::array({{{"type", "content"}, {"content", {{"type", "text"}, {"text", output}}}}})}};
  body.update(extra);
  return update(body);
}

TEST(GrokRecordTest, ASessionWithABackgroundCommandAndASubagent) {
  qv::test::TemporaryFolder home;
  const auto group = home.path() / ".grok/sessions/2025-10-02";
  fs::create_directories(group / "s1/subagents/sub-1");
  fs::create_directories(group / "sub-1");
  const auto file = group / "s1/updates.jsonl";
  appendTo(file, "");
  GrokRecord format;
  ConversationProcess process{1, {1}, "/home/dev/shop", {{"HOME", home.path().string()}, {"GROK_HOME", ""}}};
  ASSERT_EQ(format.recordURL("s1", process), file);
  EXPECT_EQ(format.recordURL("s2", process), std::nullopt);

  auto source = format.makeSource(file, "s1");
  auto reader = format.makeReader();
  std::vector<std::vector<domain::TranscriptEntry>> batches;
  const auto feed = [&](const std::vector<std::string>& lines) {
    for (const auto& line : lines) appendTo(file, line + "\n");
    batches.push_back(reader->read(source->readNewLines().lines));
  };
  feed({userChunk("Run the tests in the background and review README.md", 0), agentChunk("Hel"), agentChunk("lo "),
        agentChunk("world"), call("c1", "run_terminal_command", {{"command", "npm test"}, {"block_until_ms", 0}}),
        callUpdate("c1", "completed", "started", {{"rawOutput", {{"task_id", "bg-7"}}}}),
        call("c2", "spawn_subagent", {{"description", "Review README.md"}}),
        update({{"sessionUpdate", "subagent_spawned"}, {"subagent_id", "sub-1"}, {"subagent_type", "reviewer"}}),
        callUpdate("c2", "completed", "subagent_id: sub-1")});
  appendTo(group / "sub-1/updates.jsonl", update({{"sessionUpdate", "tool_call"}, {"toolCallId", "k1"}, {"title", "read_file"},
                                                  {"rawInput", {{"target_file", "README.md"}}}}) + "\n" +
                                              update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "k1"}, {"status", "completed"}}) + "\n");
  feed({update({{"sessionUpdate", "subagent_finished"}, {"subagent_id", "sub-1"}, {"status", "completed"}, {"output", "Looks good."}}),
        userChunk("<system-reminder>Background task \"bg-7\" completed (exit code: 1)</system-reminder>", 1),
        update({{"sessionUpdate", "turn_completed"}, {"stop_reason", "end_turn"}})});
  EXPECT_TRUE(reader->takeTurnEnded());

  auto entries = merged(batches);
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "assistant", "task", "task"}));
  EXPECT_EQ(std::get<Entry::assistantMessage>(entries[1]).text, "Hello world");
  EXPECT_EQ(std::get<Entry::backgroundTask>(entries[2]).task.state(), Task::State::failed);
  const auto& subagent = std::get<Entry::backgroundTask>(entries[3]).task;
  EXPECT_EQ(subagent.worker(), "reviewer");
  EXPECT_EQ(subagent.state(), Task::State::finished);
  EXPECT_EQ(subagent.result(), "Looks good.");
  ASSERT_EQ(subagent.steps().size(), 1u);
  EXPECT_EQ(subagent.steps()[0].text, "read_file README.md");
  EXPECT_EQ(subagent.steps()[0].outcome, Task::Step::Outcome::done);
}

TEST(GrokRecordTest, PromptChunksStopsEditsAndOutputs) {
  GrokRecordReader reader;
  const json image = {{"sessionUpdate", "user_message_chunk"}, {"content", {{"type", "image"}, {"mimeType", "image/png"}, {"data", "aGk="}}},
                      {"_meta", {{"promptIndex", 0}}}};
  auto prompts = reader.read({userChunk("first", 0), update(image), update(image), userChunk("second", 0),
                              update({{"sessionUpdate", "turn_completed"}, {"stop_reason", "cancelled"}}),
                              update({{"sessionUpdate", "turn_completed"}, {"stop_reason", "cancelled"}})});
  ASSERT_EQ(kindsOf(prompts), (std::vector<std::string>{"user", "user", "user", "notice", "user", "notice"}));
  EXPECT_EQ(domain::entryID(prompts[0]), domain::entryID(prompts[2]));
  EXPECT_EQ(reader.takeImages().at(domain::entryID(prompts[0])).size(), 2u);
  EXPECT_EQ(domain::entryID(prompts[5]), derivedEntryID(domain::entryID(prompts[4])));

  auto calls = reader.read({
      call("e1", "edit", {{"target_file", "/a"}}),
      callUpdate("e1", "completed", "", {{"content", json::array({{{"type", "diff"}, {"path", "/a"}, {"oldText", "a\nb"}, {"newText", "a\nc\n"},
                                                                     {"_meta", {{"details", json::array({{{"old_string", "a\nb"}, {"new_string", "a\nc\n"}, {"old_line", 3}, {"new_line", 3}}})}}}}})}}),
      call("r1", "read_file", {{"target_file", "/b"}}),
      callUpdate("r1", "completed", "12\u2192code\n\u2192x\na1\u2192y"),
      call("t1", "run_terminal_command", {{"command", "false"}}),
      callUpdate("t1", "completed", "", {{"rawOutput", {{"exit_code", 2}}}}),
      call("q1", "ask_user_question", {{"questions", json::array({{{"question", "Pick?"}, {"multi_select", true}}})}}),
      callUpdate("q1", "completed", "", {{"rawOutput", {{"UserAnswered", {{"answers", json::array({{{"question", "Pick?"}, {"picked", {"A"}}, {"typed", "more"}}})}}}}}}),
  });
  ASSERT_EQ(kindsOf(calls), (std::vector<std::string>{"change", "call", "output", "call", "output", "question", "question", "user"}));
  const auto& hunk = std::get<Entry::fileChange>(calls[0]).change.hunks.at(0);
  EXPECT_EQ(std::tuple(hunk.oldStart, hunk.oldCount, hunk.newCount), std::tuple(3, 2, 2));
  EXPECT_EQ(std::get<Entry::toolOutput>(calls[2]).text, "code\n\u2192x\na1\u2192y");
  EXPECT_EQ(std::get<Entry::toolOutput>(calls[4]).text, "Exit code 2");
  EXPECT_TRUE(std::get<Entry::question>(calls[5]).form.questions.at(0).allowsMultiple);
  EXPECT_EQ(std::get<Entry::userMessage>(calls[7]).text, "A, more");
}

}  // namespace
}  // namespace qv::ai
