// The Gemini record reader over a real-looking session and a subagent file that appears while it is
// followed, and its rules for results, questions, file changes and cancelled requests.
#include "AIService/readers/GeminiRecordReader.h"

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

TEST(GeminiRecordTest, ASessionWithASubagentFollowedThroughItsSource) {
  qv::test::TemporaryFolder home;
  const auto chats = home.path() / ".gemini/tmp/4f1c2b/chats";
  fs::create_directories(chats);
  const auto file = chats / "session-2025-10-02T09-00-9b8a7c6d.jsonl";
  const auto text = fixtureText("gemini-session.jsonl");
  const auto lines = linesOf(text);
  appendTo(file, lines[0]);
  appendTo(chats / "session-2025-10-02T08-00-other.jsonl", R"({"sessionId":"other"})" "\n");
  GeminiRecord format;
  ConversationProcess process{1, {1}, "/home/dev/shop", {{"HOME", home.path().string()}}};
  ASSERT_EQ(format.recordURL("9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", process), file);
  EXPECT_EQ(format.recordURL("missing", process), std::nullopt);

  auto source = format.makeSource(file, "9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");
  auto reader = format.makeReader();
  std::vector<std::vector<domain::TranscriptEntry>> batches;
  appendTo(file, "\n");
  for (std::size_t index = 1; index < lines.size(); ++index) {
    appendTo(file, lines[index] + "\n");
    if (index == 4) {
      const auto folder = chats / "9b8a7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
      fs::create_directories(folder);
      appendTo(folder / "agent-7c1.jsonl", fixtureText("gemini-agent-7c1.jsonl"));
    }
    batches.push_back(reader->read(source->readNewLines().lines));
  }
  auto entries = merged(batches);
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "assistant", "call", "change", "output", "task", "assistant", "user", "notice"}));
  const auto& task = std::get<Entry::backgroundTask>(entries[5]).task;
  EXPECT_EQ(task.title(), "Review README.md");
  EXPECT_EQ(task.worker(), "reviewer");
  EXPECT_EQ(task.state(), Task::State::finished);
  EXPECT_EQ(task.result(), "Looks good.");
  ASSERT_EQ(task.steps().size(), 1u);
  EXPECT_EQ(task.steps()[0].outcome, Task::Step::Outcome::done);
  EXPECT_EQ(std::get<Entry::toolOutput>(entries[4]).text, "README.md\nsrc");
  EXPECT_EQ(domain::entryID(entries[8]), derivedEntryID(domain::entryID(entries[7])));
  EXPECT_FALSE(reader->takeTurnEnded());
}

TEST(GeminiRecordTest, QuestionsFailedAgentsImagesAndRepeatedCancels) {
  GeminiRecordReader reader;
  const auto gemini = [](json calls) {
    return json{{"id", Uuid::random().text()}, {"type", "gemini"}, {"content", ""}, {"toolCalls", calls}}.dump();
  };
  const json questions = {{"questions", json::array({{{"question", "Go?"}}})}};
  auto entries = reader.read({
      gemini(json::array({{{"id", "a1"}, {"name", "ask_user"}, {"args", questions}, {"status", "success"},
                           {"result", json::array({{{"functionResponse", {{"response", {{"output", R"({"answers":{"Go?":"yes"}})"}}}}}}})}},
                          {{"id", "a2"}, {"name", "ask_user"}, {"args", questions}, {"status", "cancelled"}},
                          {{"id", "g1"}, {"name", "invoke_agent"}, {"args", {{"prompt", "x"}}}, {"status", "success"},
                           {"result", json::array({{{"functionResponse", {{"response", {{"output", "Termination Reason: ERROR_TIMEOUT"}}}}}}})}},
                          {{"id", "w1"}, {"name", "write_file"}, {"args", {{"file_path", "/n"}}}, {"status", "success"},
                           {"resultDisplay", {{"fileDiff", "no hunk"}}}}})),
      json{{"type", "user"}, {"content", json::array({{{"functionResponse", {{"id", "a1"}, {"response", {{"output", "shown"}}}}}}})}}.dump(),
      json{{"type", "user"}, {"id", "img"}, {"content", json::array({{{"inlineData", {{"mimeType", "image/png"}, {"data", "aGk="}}}}})}}.dump(),
      json{{"type", "user"}, {"content", "<environment_context>x</environment_context>"}}.dump(),
      json{{"type", "info"}, {"content", "  REQUEST CANCELLED by user"}}.dump(),
      json{{"type", "info"}, {"content", "request cancelled"}}.dump(),
  });
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"question", "output", "question", "notice", "task", "task", "call", "user", "notice"}));
  EXPECT_EQ(std::get<Entry::toolOutput>(entries[1]).text, "yes");
  EXPECT_EQ(std::get<Entry::backgroundTask>(entries[5]).task.state(), Task::State::failed);
  EXPECT_EQ(std::get<Entry::userMessage>(entries[7]).text, "");
  EXPECT_EQ(reader.takeImages().at(recordEntryID("img", 0)).size(), 1u);
}

}  // namespace
}  // namespace qv::ai
