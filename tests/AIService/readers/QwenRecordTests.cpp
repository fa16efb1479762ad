// The Qwen record reader over a real-looking chat: held edits, a background command tied to its process
// id and ended by a notification, an answered question; and its prompt and result rules.
#include "AIService/readers/QwenRecordReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AIService/readers/RecordFixtures.h"
#include "support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using namespace testing;
using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
namespace fs = std::filesystem;
using Task = domain::ToolBackgroundTask;

std::string qwenLine(const std::string& type, json parts, json extra = json::object(), const std::string& at = "2025-10-02T09:00:00Z") {
  json line = {{"type", type}, {"uuid", Uuid::random().text()}, {"timestamp", at}, {"message", {{"parts", parts}}}};
  line.update(extra);
  return line.dump();
}

TEST(QwenRecordTest, AChatFollowedThroughItsRecordFile) {
  qv::test::TemporaryFolder home;
  const auto chats = home.path() / ".qwen/projects/-home-dev-shop/chats";
  fs::create_directories(chats);
  fs::create_directories(home.path() / ".qwen/projects/-home-dev-other/chats");
  const auto file = chats / "7e6f5d4c-3b2a-4190-8f7e-6d5c4b3a2918.jsonl";
  appendTo(file, "");
  QwenRecord format;
  ConversationProcess process{1, {1}, "/home/dev/shop", {{"HOME", home.path().string()}}};
  ASSERT_EQ(format.recordURL("7e6f5d4c-3b2a-4190-8f7e-6d5c4b3a2918", process), file);
  EXPECT_EQ(format.recordURL("other", process), std::nullopt);

  auto source = format.makeSource(file, "");
  auto reader = format.makeReader();
  std::vector<std::vector<domain::TranscriptEntry>> batches;
  const auto text = fixtureText("qwen-chat.jsonl");
  for (std::size_t at = 0; at < text.size(); at += 900) {
    appendTo(file, text.substr(at, 900));
    batches.push_back(reader->read(source->readNewLines().lines));
  }
  auto entries = merged(batches);
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "assistant", "task", "change", "question", "user", "assistant"}));
  EXPECT_EQ(std::get<Entry::assistantMessage>(entries[1]).text, "I'll fix it.");
  EXPECT_EQ(std::get<Entry::fileChange>(entries[3]).change.operation, domain::FileChange::Operation::edited);
  const auto& task = std::get<Entry::backgroundTask>(entries[2]).task;
  EXPECT_EQ(task.title(), "npm test");
  EXPECT_EQ(task.state(), Task::State::finished);
  EXPECT_EQ(task.result(), "12 passing");
  EXPECT_TRUE(std::get<Entry::question>(entries[4]).answered);
  EXPECT_EQ(std::get<Entry::userMessage>(entries[5]).text, "Yes");
  EXPECT_FALSE(reader->takeTurnEnded());
}

TEST(QwenRecordTest, PromptsAbandonedTurnsFailedEditsAndImages) {
  QwenRecordReader reader;
  const json image = {{"inlineData", {{"mimeType", "image/png"}, {"data", "aGk="}}}};
  json twelve = json::array({{{"text", "look"}}});
  for (int index = 0; index < 12; ++index) twelve.push_back(image);
  auto entries = reader.read({
      qwenLine("user", json::array({{{"text", "hidden"}, {"thought", true}}})),
      qwenLine("user", json::array({{{"text", "/model"}}})),
      qwenLine("user", twelve, json::object(), "2025-10-02T09:00:01Z"),
      qwenLine("user", json::array({{{"text", "again"}}}), json::object(), "2025-10-02T09:00:05Z"),
      qwenLine("system", json::array({{{"text", "x"}}})),
      "not json",
  });
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "user", "notice", "user"}));
  EXPECT_EQ(domain::entryID(entries[2]), derivedEntryID(domain::entryID(entries[1])));
  EXPECT_EQ(domain::entryTime(entries[2]), domain::entryTime(entries[1]) + std::chrono::milliseconds(1));
  EXPECT_EQ(reader.takeImages().at(domain::entryID(entries[1])).size(), 8u);

  auto edits = reader.read({
      qwenLine("assistant", json::array({{{"functionCall", {{"id", "e1"}, {"name", "edit"}, {"args", {{"file_path", "/a"}}}}}},
                                         {{"functionCall", {{"id", "w1"}, {"name", "write_file"}, {"args", {{"file_path", "/b"}}}}}},
                                         {{"functionCall", {{"id", "a1"}, {"name", "ask_user_question"}, {"args", {{"questions", json::array({{{"question", "Go?"}}})}}}}}}})),
      qwenLine("tool_result", json::array({{{"functionResponse", {{"id", "e1"}, {"response", {{"error", "no match"}}}}}}}),
               {{"toolCallResult", {{"status", "error"}}}}),
      qwenLine("tool_result", json::array({{{"functionResponse", {{"id", "w1"}, {"response", {{"output", "ok"}}}}}}}),
               {{"toolCallResult", {{"status", "success"}, {"resultDisplay", {{"fileDiff", "@@ -0,0 +1 @@\n+x"}, {"originalContent", ""}}}}}}),
      qwenLine("tool_result", json::array({{{"functionResponse", {{"id", "a1"}, {"response", {{"output", "no"}}}}}}}),
               {{"toolCallResult", {{"status", "cancelled"}}}}),
  });
  ASSERT_EQ(kindsOf(edits), (std::vector<std::string>{"question", "call", "output", "change", "question", "notice"}));
  EXPECT_EQ(std::get<Entry::toolCall>(edits[1]).name, "edit");
  EXPECT_EQ(std::get<Entry::toolOutput>(edits[2]).text, "no match");
  const auto& created = std::get<Entry::fileChange>(edits[3]).change;
  EXPECT_EQ(created.path, "/b");
  EXPECT_EQ(created.operation, domain::FileChange::Operation::created);
}

}  // namespace
}  // namespace qv::ai
