// The records the real tools wrote for one turn with a shell command against the model stub, replayed
// through each tool's format where the tool keeps them: read whole, and written piece by piece with
// lines cut mid-way (row by row for the database), both giving the same entries and the turn's end.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "AIService/readers/ConversationRecord.h"
#include "AIService/readers/RecordFixtures.h"
#include "support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using namespace testing;
namespace Entry = domain::TranscriptEntryCase;
namespace fs = std::filesystem;

// An entry as one line: its kind and what it shows.
std::string described(const domain::TranscriptEntry& entry) {
  if (const auto* message = std::get_if<Entry::userMessage>(&entry)) return "user: " + message->text;
  if (const auto* message = std::get_if<Entry::assistantMessage>(&entry)) return "assistant: " + message->text;
  if (const auto* call = std::get_if<Entry::toolCall>(&entry)) return "call " + call->name + ": " + call->summary;
  if (const auto* output = std::get_if<Entry::toolOutput>(&entry)) return "output: " + output->text;
  return kindOf(entry);
}

std::vector<std::string> described(const std::vector<domain::TranscriptEntry>& entries) {
  std::vector<std::string> lines;
  for (const auto& entry : entries) lines.push_back(described(entry));
  return lines;
}

// Each statement of a SQL script, in order; the dumps hold one per line.
std::vector<std::string> statementsOf(const std::string& script) {
  std::vector<std::string> statements{""};
  for (const auto& line : linesOf(script)) {
    statements.back() += line + "\n";
    if (sqlite3_complete(statements.back().c_str())) statements.emplace_back();
  }
  statements.pop_back();
  return statements;
}

void execute(const fs::path& database, const std::string& sql) {
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &handle), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << sql;
  sqlite3_free(message);
  sqlite3_close(handle);
}

struct RealRecord {
  std::string tool;
  std::string fixture;
  // Where the tool wrote it, under its home, and the conversation's key.
  std::string place;
  std::string key;
  std::vector<std::string> entries;
  // Whether the record marks the turn's end: claude marks it only in its terminal sessions, and gemini
  // and qwen never do.
  bool endsTurn;
};

void PrintTo(const RealRecord& record, std::ostream* out) { *out << record.fixture; }

const RealRecord records[] = {
    {"claude", "claude-real-turn.jsonl",
     ".claude/projects/-home-dev-shop/62f4d2b0-8d52-45e3-a3a6-fc0e01377911.jsonl",
     "62f4d2b0-8d52-45e3-a3a6-fc0e01377911",
     {"user: run the shell", "assistant: Running it.", "call Bash: echo hello-from-shell", "output: hello-from-shell",
      "assistant: Done."},
     false},
    {"codex", "codex-real-rollout.jsonl",
     "codex/sessions/2026/12/19/rollout-2026-12-19T17-56-00-01a28f72-4580-7920-931f-2767a9730712.jsonl",
     "01a28f72-4580-7920-931f-2767a9730712",
     {"user: run the shell", "assistant: Running it.", "call exec_command: echo hello-from-shell", "output: hello-from-shell",
      "assistant: Done."},
     true},
    {"gemini", "gemini-real-session.jsonl", ".gemini/tmp/shop/chats/session-2026-12-19T17-54-247e021e.jsonl",
     "247e021e-4441-427b-a728-b2389c5de6f7",
     {"user: run the shell", "assistant: Running it.", "call run_shell_command: echo hello-from-shell", "output: hello-from-shell",
      "assistant: Done."},
     false},
    {"qwen", "qwen-real-chat.jsonl",
     ".qwen/projects/-home-dev-shop/chats/25c730ab-6833-4b37-a7a1-265795af5954.jsonl",
     "25c730ab-6833-4b37-a7a1-265795af5954",
     {"user: run the shell", "assistant: Running it.", "call run_shell_command: echo hello-from-shell", "output: hello-from-shell",
      "assistant: Done."},
     false},
    {"opencode", "opencode-real-turn.sql", ".local/share/opencode/opencode.db", "ses_d708ef392ffefyG150z8xqzvJS",
     // The tool's own run command quotes a message word holding a space.
     {"user: \"run the shell\"", "assistant: Running it.", "call bash: echo hello-from-shell", "output: hello-from-shell",
      "assistant: Done."},
     true},
};

class RealRecordReplay : public ::testing::TestWithParam<RealRecord> {
 protected:
  void SetUp() override {
    format = conversationRecordFormat(GetParam().tool);
    ASSERT_TRUE(format);
    fs::create_directories(file.parent_path());
  }
  bool isDatabase() const { return GetParam().fixture.ends_with(".sql"); }
  // The record written so far: nothing yet (an empty file, or the tables without rows).
  void begin() {
    if (!isDatabase()) return appendTo(file, "");
    for (const auto& statement : statementsOf(fixtureText(GetParam().fixture)))
      if (!statement.starts_with("INSERT") && !statement.starts_with("BEGIN") && !statement.starts_with("COMMIT"))
        execute(file, statement);
  }
  // The rest of the record, in pieces of `size` bytes (or rows), each followed by `read`.
  void write(std::size_t size, const std::function<void()>& read) {
    const auto text = fixtureText(GetParam().fixture);
    if (!isDatabase()) {
      for (std::size_t at = 0; at < text.size(); at += size) {
        appendTo(file, text.substr(at, size));
        read();
      }
      return;
    }
    for (const auto& statement : statementsOf(text))
      if (statement.starts_with("INSERT")) {
        execute(file, statement);
        read();
      }
  }

  qv::test::TemporaryFolder home;
  const fs::path file = home.path() / GetParam().place;
  const ConversationProcess process{
      1, {1}, "/home/dev/shop", {{"HOME", home.path().string()}, {"CODEX_HOME", (home.path() / "codex").string()}}};
  std::shared_ptr<const ConversationRecordFormat> format;
};

TEST_P(RealRecordReplay, ReadWholeAndInPiecesCutMidLineTheSameTurn) {
  begin();
  write(1 << 30, [] {});
  ASSERT_EQ(format->recordURL(GetParam().key, process), file);
  auto whole = format->makeReader();
  // A message the tool rewrote comes again under its id, also within one batch.
  const auto entries = merged({whole->read(format->makeSource(file, GetParam().key)->readNewLines().lines)});
  EXPECT_EQ(described(entries), GetParam().entries);
  EXPECT_EQ(whole->takeTurnEnded(), GetParam().endsTurn);

  fs::remove(file);
  begin();
  auto source = format->makeSource(file, GetParam().key);
  auto reader = format->makeReader();
  std::vector<std::vector<domain::TranscriptEntry>> batches;
  bool ended = false;
  write(97, [&] {
    batches.push_back(reader->read(source->readNewLines().lines));
    ended = reader->takeTurnEnded() || ended;
  });
  EXPECT_EQ(described(merged(batches)), GetParam().entries);
  EXPECT_EQ(ended, GetParam().endsTurn);
  // Every entry keeps its id across the pieces: the merged record is the whole one, id for id.
  const auto pieces = merged(batches);
  ASSERT_EQ(pieces.size(), entries.size());
  for (std::size_t index = 0; index < entries.size(); ++index)
    EXPECT_EQ(domain::entryID(pieces[index]), domain::entryID(entries[index])) << index;
}

INSTANTIATE_TEST_SUITE_P(Tools, RealRecordReplay, ::testing::ValuesIn(records),
                         [](const auto& info) { return info.param.tool; });

}  // namespace
}  // namespace qv::ai
