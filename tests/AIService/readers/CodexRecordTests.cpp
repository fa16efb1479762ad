// The Codex record reader over a real-looking rollout with a spawned agent's record in a sibling folder,
// and its rules for outputs, patches, questions, aborts and images.
#include "AIService/readers/CodexRecordReader.h"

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

std::string item(json payload, const std::string& at = "2025-10-02T09:00:00.000Z") {
  return json{{"timestamp", at}, {"type", "response_item"}, {"payload", payload}}.dump();
}
std::string event(json payload, const std::string& at = "2025-10-02T09:00:00.000Z") {
  return json{{"timestamp", at}, {"type", "event_msg"}, {"payload", payload}}.dump();
}
std::string call(const std::string& id, const std::string& name, json arguments) {
  return item({{"type", "function_call"}, {"name", name}, {"arguments", arguments.dump()}, {"call_id", id}});
}
std::string output(const std::string& id, const std::string& text) {
  return item({{"type", "function_call_output"}, {"call_id", id}, {"output", text}});
}
std::string userText(const std::string& text) {
  return item({{"type", "message"}, {"role", "user"}, {"content", json::array({{{"type", "input_text"}, {"text", text}}})}});
}

TEST(CodexRecordTest, ARolloutWithASpawnedAgentFollowedInPieces) {
  qv::test::TemporaryFolder home;
  const auto day = home.path() / "codex-home/sessions/2025/10/02";
  const auto nextDay = home.path() / "codex-home/sessions/2025/10/03";
  fs::create_directories(day);
  fs::create_directories(nextDay);
  fs::create_directories(home.path() / ".codex/sessions");
  const auto file = day / "rollout-2025-10-02T09-00-00-0199a6c1-1b2c-7d3e-8f40-5a6b7c8d9e0f.jsonl";
  appendTo(file, "");
  ConversationProcess process{1, {1}, "/home/dev/shop", {{"HOME", home.path().string()}, {"CODEX_HOME", ""}}};
  CodexRecord format;
  EXPECT_EQ(format.recordURL("0199a6c1-1b2c-7d3e-8f40-5a6b7c8d9e0f", process), std::nullopt);
  process.environment["CODEX_HOME"] = (home.path() / "codex-home").string();
  ASSERT_EQ(format.recordURL("0199a6c1-1b2c-7d3e-8f40-5a6b7c8d9e0f", process), file);
  EXPECT_EQ(format.recordURL("8f40-5a6b7c8d9e0f-missing", process), std::nullopt);

  auto source = format.makeSource(file, "");
  auto reader = format.makeReader();
  std::vector<std::vector<domain::TranscriptEntry>> batches;
  bool ended = false;
  const auto text = fixtureText("codex-rollout.jsonl");
  const auto subagent = nextDay / "rollout-2025-10-02T09-00-09-0199a6c2-aaaa-7bbb-8ccc-0123456789ab.jsonl";
  for (std::size_t at = 0; at < text.size(); at += 700) {
    appendTo(file, text.substr(at, 700));
    if (at == 2100) appendTo(subagent, fixtureText("codex-subagent.jsonl"));
    auto read = source->readNewLines();
    batches.push_back(reader->read(read.lines));
    ended = reader->takeTurnEnded() || ended;
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(reader->takeTurnBegunByTool());
  auto entries = merged(batches);
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "call", "output", "change", "question", "output", "task", "assistant"}));
  EXPECT_EQ(std::get<Entry::toolCall>(entries[1]).summary, "bash -lc ls");
  EXPECT_EQ(std::get<Entry::toolOutput>(entries[2]).text, "README.md\nsrc");
  EXPECT_EQ(std::get<Entry::fileChange>(entries[3]).change.hunks.at(0).lines.size(), 2u);
  EXPECT_TRUE(std::get<Entry::question>(entries[4]).answered);
  EXPECT_EQ(std::get<Entry::toolOutput>(entries[5]).text, "Yes");
  const auto& task = std::get<Entry::backgroundTask>(entries[6]).task;
  EXPECT_EQ(task.title(), "Review README.md");
  EXPECT_EQ(task.state(), Task::State::finished);
  EXPECT_EQ(task.result(), "Looks good.");
  ASSERT_EQ(task.steps().size(), 1u);
  EXPECT_EQ(task.steps()[0].text, "cat README.md");
  EXPECT_EQ(task.steps()[0].outcome, Task::Step::Outcome::failed);

  // Ids come from the record: reading it whole gives the same ones.
  CodexRecordReader whole;
  auto lines = linesOf(text);
  auto again = whole.read(lines);
  for (const auto& entry : again)
    EXPECT_NE(std::ranges::find_if(entries, [&](const auto& held) { return domain::entryID(held) == domain::entryID(entry); }),
              entries.end());

  fs::resize_file(file, 0);
  appendTo(file, lines[0] + "\n");
  auto restarted = source->readNewLines();
  EXPECT_TRUE(restarted.restarted);
  EXPECT_EQ(restarted.lines.size(), 1u);
}

TEST(CodexRecordTest, OutputsPatchesAndAnswers) {
  struct Case {
    std::string raw, shown;
  };
  for (const auto& [raw, shown] : std::vector<Case>{{"Process exited with code 2\nOutput:\nboom", "Exit code 2\nboom"},
                                                    {"Process exited with code 0\nOutput:\nfine", "fine"},
                                                    {"Process exited with code -1\n", "Process exited with code -1"},
                                                    {"  \n", ""}}) {
    json value = raw;
    EXPECT_EQ(CodexRecordReader::outputText(&value), shown) << raw;
  }

  CodexRecordReader reader;
  auto early = reader.read({call("p1", "apply_patch", json::object()), output("p1", "Done"),
                            event({{"type", "item_completed"},
                                   {"item", {{"type", "FileChange"}, {"id", "p1"}, {"status", "completed"},
                                             {"changes", {{"a.txt", {{"type", "add"}, {"content", "x\n"}}},
                                                          {"b.txt", {{"type", "delete"}}},
                                                          {"c.txt", {{"type", "update"}, {"unified_diff", "@@ -1 +1 @@\n-a\n+b"}}}}}}}})});
  ASSERT_EQ(kindsOf(early), (std::vector<std::string>{"call", "output", "change", "change"}));
  EXPECT_EQ(domain::entryID(early[2]), recordEntryID("p1", 10));
  EXPECT_EQ(domain::entryID(early[3]), recordEntryID("p1", 12));

  const json two = {{"questions", json::array({{{"id", "a"}, {"question", "First?"}, {"options", json::array()}},
                                                {{"id", "b"}, {"question", "Second?"}, {"options", json::array()}}})}};
  auto answered = reader.read({call("q1", "request_user_input", two),
                               output("q1", R"({"answers":{"b":{"answers":["y"]},"a":{"answers":["x","z"]}}})"),
                               call("q2", "request_user_input", two), output("q2", R"({"answers":{}})"),
                               call("q3", "request_user_input", json::object())});
  ASSERT_EQ(kindsOf(answered), (std::vector<std::string>{"question", "question", "output", "question", "question", "notice", "call"}));
  EXPECT_EQ(std::get<Entry::toolOutput>(answered[2]).text, "First?: x, z\nSecond?: y");
  EXPECT_EQ(std::get<Entry::toolCall>(answered[6]).name, "request_user_input");
}

TEST(CodexRecordTest, AbortsMessagesAndImages) {
  CodexRecordReader reader;
  auto entries = reader.read({userText("do it"), event({{"type", "turn_aborted"}, {"reason", "interrupted"}}),
                              event({{"type", "turn_aborted"}}), event({{"type", "turn_aborted"}, {"reason", "replaced"}}),
                              userText("<turn_aborted>\nstopped\n</turn_aborted>"), userText("same"), userText("same"),
                              "{broken", "[]"});
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "notice", "user", "user"}));
  EXPECT_EQ(domain::entryID(entries[1]), derivedEntryID(domain::entryID(entries[0])));
  EXPECT_EQ(domain::entryID(entries[2]), domain::entryID(entries[3]));

  json content = json::array({{{"type", "input_text"}, {"text", "<image name=[Image #1]>\n[Image #1]\n</image>"}}});
  for (int index = 0; index < 11; ++index) content.push_back({{"type", "input_image"}, {"image_url", "data:image/png;base64,aGk="}});
  auto pasted = reader.read({item({{"type", "message"}, {"role", "user"}, {"id", "m1"}, {"content", content}})});
  ASSERT_EQ(kindsOf(pasted), std::vector<std::string>{"user"});
  EXPECT_EQ(std::get<Entry::userMessage>(pasted[0]).text, "");
  auto images = reader.takeImages();
  EXPECT_EQ(images.at(recordEntryID("m1", 0)).size(), 8u);
  EXPECT_EQ(CodexRecordReader::strippingImageMarkers("plain"), "plain");
}

}  // namespace
}  // namespace qv::ai
