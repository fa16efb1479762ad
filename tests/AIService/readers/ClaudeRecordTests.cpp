// The Claude record reader over a real-looking conversation and its subagent, fed whole and in cut
// pieces, and its line rules: queued prompts, abandoned prompts, interruptions, thinking, images.
#include "AIService/readers/ClaudeRecordReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AIService/readers/ProtobufWriter.h"
#include "AIService/readers/RecordFixtures.h"
#include "support/TemporaryFolder.h"
#include "core/Bytes.h"

namespace qv::ai {
namespace {

using namespace testing;
using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
namespace fs = std::filesystem;


std::string line(json value) {
  if (!value.contains("uuid")) value["uuid"] = Uuid::random().text();
  if (!value.contains("timestamp")) value["timestamp"] = "2025-10-02T09:00:00.000Z";
  return value.dump();
}

std::string userLine(const std::string& text, std::optional<std::string> parent = std::nullopt,
                     const std::string& at = "2025-10-02T09:00:00.000Z") {
  json value = {{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}, {"timestamp", at}};
  if (parent) value["parentUuid"] = *parent;
  return line(value);
}

TEST(ClaudeRecordTest, AConversationWithItsSubagentBecomesOneTranscript) {
  ClaudeRecordReader reader;
  auto main = reader.read(linesOf(fixtureText("claude-session.jsonl")));
  EXPECT_TRUE(reader.takeTurnEnded());
  EXPECT_TRUE(reader.takeTurnBegunByTool());
  EXPECT_FALSE(reader.takeTurnEnded());
  auto sub = reader.read(linesOf(fixtureText("claude-agent-9f3.jsonl")));
  auto entries = merged({main, sub});

  EXPECT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "assistant", "call", "output", "change", "question",
                                                        "user", "task", "assistant"}));
  EXPECT_EQ(std::get<Entry::toolCall>(entries[2]).summary, "ls -la");
  EXPECT_EQ(std::get<Entry::toolOutput>(entries[3]).text, "README.md\nsrc");
  const auto& change = std::get<Entry::fileChange>(entries[4]).change;
  EXPECT_EQ(change.path, "/home/dev/shop/README.md");
  EXPECT_EQ(change.hunks.at(0).lines.size(), 2u);
  EXPECT_TRUE(std::get<Entry::question>(entries[5]).answered);
  EXPECT_EQ(std::get<Entry::userMessage>(entries[6]).text, "Yes");
  const auto& task = std::get<Entry::backgroundTask>(entries[7]).task;
  EXPECT_EQ(task.title(), "Review the change");
  EXPECT_EQ(task.worker(), "code-reviewer");
  EXPECT_EQ(task.state(), domain::ToolBackgroundTask::State::finished);
  EXPECT_EQ(task.result(), "Looks good.");
  ASSERT_EQ(task.steps().size(), 1u);
  EXPECT_EQ(task.steps()[0].text, "Read /home/dev/shop/README.md");
  EXPECT_EQ(task.steps()[0].outcome, domain::ToolBackgroundTask::Step::Outcome::done);

  // The ids come from the record: a second reader gives the same ones.
  ClaudeRecordReader again;
  auto second = merged({again.read(linesOf(fixtureText("claude-session.jsonl"))), again.read(linesOf(fixtureText("claude-agent-9f3.jsonl")))});
  ASSERT_EQ(second.size(), entries.size());
  for (std::size_t at = 0; at < entries.size(); ++at) EXPECT_EQ(domain::entryID(second[at]), domain::entryID(entries[at]));
}

TEST(ClaudeRecordTest, TheSourceFollowsCutLinesSubagentFilesAndRewrites) {
  qv::test::TemporaryFolder home;
  const auto projects = home.path() / ".claude/projects";
  fs::create_directories(projects / "-home-dev-other");
  fs::create_directories(projects / "-home-dev-shop/5d0c/subagents");
  const auto file = projects / "-home-dev-shop/5d0c.jsonl";
  ConversationProcess process{1, {1}, "/home/dev/shop", {{"HOME", home.path().string()}}};
  ClaudeRecord format;
  EXPECT_EQ(format.recordURL("5d0c", process), std::nullopt);
  EXPECT_EQ(format.recordURL("../x", process), std::nullopt);
  appendTo(file, "");
  ASSERT_EQ(format.recordURL("5d0c", process), file);
  process.environment["CLAUDE_CONFIG_DIR"] = (home.path() / "elsewhere").string();
  EXPECT_EQ(format.recordURL("5d0c", process), std::nullopt);

  const auto text = fixtureText("claude-session.jsonl");
  auto source = format.makeSource(file, "5d0c");
  auto reader = format.makeReader();
  std::vector<std::vector<domain::TranscriptEntry>> batches;
  for (std::size_t at = 0; at < text.size(); at += 577) {
    appendTo(file, text.substr(at, 577));
    auto read = source->readNewLines();
    EXPECT_FALSE(read.restarted);
    batches.push_back(reader->read(read.lines));
  }
  appendTo(file.parent_path() / "5d0c/subagents/agent-9f3.json", fixtureText("claude-agent-9f3.jsonl"));
  appendTo(file.parent_path() / "5d0c/subagents/Agent-9f3.jsonl", fixtureText("claude-agent-9f3.jsonl"));
  EXPECT_TRUE(source->readNewLines().lines.empty());
  appendTo(file.parent_path() / "5d0c/subagents/agent-9f3.jsonl", fixtureText("claude-agent-9f3.jsonl"));
  auto subagent = source->readNewLines();
  EXPECT_EQ(subagent.lines.size(), 3u);
  batches.push_back(reader->read(subagent.lines));

  ClaudeRecordReader whole;
  auto expected = merged({whole.read(linesOf(text)), whole.read(linesOf(fixtureText("claude-agent-9f3.jsonl")))});
  EXPECT_EQ(merged(batches), expected);

  // Rewritten shorter: the main file and every subagent file come again from their beginnings.
  fs::resize_file(file, 100);
  std::ofstream(file, std::ios::trunc) << linesOf(text)[0] << "\n";
  auto restarted = source->readNewLines();
  EXPECT_TRUE(restarted.restarted);
  EXPECT_EQ(restarted.lines.size(), 4u);
}

TEST(ClaudeRecordTest, QueuedPromptsShowOnceAndAbandonedPromptsAreStopped) {
  ClaudeRecordReader reader;
  const json queued = {{"type", "attachment"},
                       {"attachment", {{"type", "queued_command"}, {"prompt", "also run the tests"}, {"origin", {{"kind", "human"}}}}}};
  auto entries = reader.read({line(queued), userLine("also run the tests"), userLine("also run the tests")});
  EXPECT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "user"}));

  ClaudeRecordReader turns;
  auto first = turns.read({userLine("first", "p", "2025-10-02T09:00:00.000Z")});
  auto second = turns.read({userLine("second", "p", "2025-10-02T09:00:05.000Z")});
  ASSERT_EQ(kindsOf(second), (std::vector<std::string>{"notice", "user"}));
  const auto& notice = std::get<Entry::notice>(second[0]);
  EXPECT_EQ(notice.id, derivedEntryID(domain::entryID(first[0])));
  EXPECT_EQ(notice.at, domain::entryTime(first[0]) + std::chrono::milliseconds(1));

  auto interrupted = turns.read({userLine("[Request interrupted by user]"), userLine("[Request interrupted by user for tool use]")});
  ASSERT_EQ(kindsOf(interrupted), std::vector<std::string>{"notice"});
  EXPECT_EQ(domain::entryID(interrupted[0]), derivedEntryID(domain::entryID(second[1])));

  ClaudeRecordReader meta;
  auto hidden = meta.read({line({{"type", "user"}, {"isMeta", true}, {"origin", {{"kind", "task-notification"}}},
                                 {"message", {{"content", "note"}}}})});
  EXPECT_TRUE(hidden.empty());
  EXPECT_TRUE(meta.takeTurnBegunByTool());
}

TEST(ClaudeRecordTest, LinesOfOtherShapesGiveNothingAndDatesOrderTheBatch) {
  ClaudeRecordReader reader;
  auto entries = reader.read({
      "not json",
      "[1,2]",
      line({{"type", "user"}, {"message", "text"}}),
      line({{"type", "assistant"}, {"message", {{"content", "plain text"}}}}),
      line({{"type", "user"}, {"uuid", 7}, {"message", {{"content", "x"}}}}),
      userLine("<system-reminder>quiet</system-reminder>"),
      userLine("later", std::nullopt, "2025-10-02T09:00:09Z"),
      line({{"type", "user"}, {"message", {{"content", "undated"}}}, {"timestamp", "soon"}}),
  });
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "user"}));
  EXPECT_EQ(std::get<Entry::userMessage>(entries[0]).text, "undated");
}

TEST(ClaudeRecordTest, PromptTextsAndWrappers) {
  const domain::EntryID id{Uuid::random()};
  const qv::Timestamp at{};
  struct Case {
    std::string prompt;
    std::string kind;
    std::string text;
  };
  for (const auto& [prompt, kind, text] : std::vector<Case>{
           {"<command-name>/model</command-name><command-args></command-args>", "user", "/model"},
           {"<bash-input>ls &amp;&amp; pwd</bash-input>", "user", "! ls && pwd"},
           {"<bash-stdout></bash-stdout><bash-stderr>no such file</bash-stderr>", "output", "no such file"},
           {"<local-command-stdout>Set model</local-command-stdout>", "output", "Set model"},
           {"<pasted_content id=\"1\">\n  pasted  \n</pasted_content>\n\n\n\n\nend", "user", "pasted\n\nend"},
           {"[Image #1]", "", ""},
           {"<local-command-caveat>x</local-command-caveat>", "", ""},
       }) {
    auto entries = ClaudeRecordReader::promptEntries(prompt, id, at);
    if (kind.empty()) {
      EXPECT_TRUE(entries.empty()) << prompt;
      continue;
    }
    ASSERT_EQ(kindsOf(entries), std::vector<std::string>{kind}) << prompt;
    const auto shown = kind == "user" ? std::get<Entry::userMessage>(entries[0]).text : std::get<Entry::toolOutput>(entries[0]).text;
    EXPECT_EQ(shown, text);
  }
  EXPECT_EQ(ClaudeRecordReader::decodingEntities("&amp;quot;"), "&quot;");
}

TEST(ClaudeRecordTest, ThinkingIsShownOnlyAsNarration) {
  const auto signature = [](std::string_view kind) {
    auto message = ProtobufWriter().message(2, ProtobufWriter().message(1, ProtobufWriter().text(8, kind)));
    auto encoded = base64Encode(message.data());
    while (encoded.ends_with('=')) encoded.pop_back();
    return encoded;
  };
  const auto thinking = [](json block) {
    return line({{"type", "assistant"}, {"message", {{"content", json::array({block})}}}});
  };
  ClaudeRecordReader reader;
  auto entries = reader.read({
      thinking({{"type", "thinking"}, {"thinking", " Checking the tests. "}, {"signature", signature("narration")}}),
      thinking({{"type", "thinking"}, {"thinking", "private"}, {"signature", signature("reasoning")}}),
      thinking({{"type", "thinking"}, {"thinking", "unsigned"}}),
      thinking({{"type", "thinking"}, {"thinking", "broken"}, {"signature", "!!"}}),
  });
  ASSERT_EQ(kindsOf(entries), std::vector<std::string>{"assistant"});
  EXPECT_EQ(std::get<Entry::assistantMessage>(entries[0]).text, "Checking the tests.");
}

TEST(ClaudeRecordTest, ImagesEditsAndFailedCalls) {
  const json image = {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "aGk="}}}};
  json blocks = json::array({{{"type", "text"}, {"text", "[Image #1]"}}});
  for (int index = 0; index < 10; ++index) blocks.push_back(image);
  ClaudeRecordReader reader;
  auto pasted = reader.read({line({{"type", "user"}, {"message", {{"content", blocks}}}})});
  ASSERT_EQ(kindsOf(pasted), std::vector<std::string>{"user"});
  EXPECT_EQ(std::get<Entry::userMessage>(pasted[0]).text, "");
  auto images = reader.takeImages();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images.begin()->first, domain::entryID(pasted[0]));
  EXPECT_EQ(images.begin()->second.size(), 8u);
  EXPECT_TRUE(reader.takeImages().empty());

  const auto call = [](std::string id, std::string name, json input) {
    return line({{"type", "assistant"},
                 {"message", {{"content", json::array({{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}})}}}});
  };
  const auto result = [](std::string id, json content, bool error, json toolUseResult = nullptr) {
    json value = {{"type", "user"},
                  {"message", {{"content", json::array({{{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}, {"is_error", error}}})}}}};
    if (!toolUseResult.is_null()) value["toolUseResult"] = toolUseResult;
    return line(value);
  };
  auto edits = reader.read({
      call("e1", "Edit", {{"file_path", "/a.txt"}}),
      result("e1", "String not found", true, {{"filePath", "/a.txt"}, {"structuredPatch", json::array({{{"lines", {"+x"}}}})}}),
      call("w1", "Write", {{"file_path", "/new.txt"}}),
      result("w1", "ok", false, {{"type", "create"}, {"filePath", "/new.txt"}, {"content", "one\ntwo\n"}, {"structuredPatch", json::array()}}),
      call("r1", "Read", {{"file_path", "/shot.PNG"}}),
      result("r1", json::array({image}), false),
  });
  ASSERT_EQ(kindsOf(edits), (std::vector<std::string>{"call", "output", "change", "call", "output"}));
  EXPECT_EQ(std::get<Entry::toolOutput>(edits[1]).text, "String not found");
  const auto& created = std::get<Entry::fileChange>(edits[2]).change;
  EXPECT_EQ(created.operation, domain::FileChange::Operation::created);
  EXPECT_EQ(created.hunks.at(0).newCount, 2);
  auto read = reader.takeImages();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read.begin()->second.at(0).path, "/shot.PNG");
}

}  // namespace
}  // namespace qv::ai
