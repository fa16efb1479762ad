// The seven conversation stores over files laid out as each tool writes them.
#include "AIService/records/ConversationStores.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <thread>

#include "AIService/records/RecordFixtures.h"

namespace qv::ai {
namespace {

using testing::processIn;
using testing::ScriptedInspector;
using testing::writeFile;
namespace fs = std::filesystem;

constexpr const char* uuidA = "0198a3b4-1c2d-7e8f-9a0b-1c2d3e4f5a6b";
constexpr const char* uuidB = "0198A3B4-1C2D-7E8F-9A0B-FFFFFFFFFFFF";

class Stores : public ::testing::Test {
 protected:
  qv::test::TemporaryFolder home;
  ScriptedInspector inspector;
};

TEST_F(Stores, ClaudeReadsTheSessionFileOfTheFirstPidThatHasOne) {
  ClaudeConversations store;
  const auto sessions = home.path() / ".claude" / "sessions";
  writeFile(sessions / "100.json", R"({"status":"busy"})");
  writeFile(sessions / "101.json",
            R"({"sessionId":"k2","status":"waiting","waitingFor":"approval","statusUpdatedAt":500})");
  auto process = processIn(home.path(), "/w", {100, 101});
  EXPECT_EQ(store.key(process, inspector), "k2");
  auto waiting = store.waiting(process);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->what, "approval");
  EXPECT_EQ(waiting->since, qv::timestampFromMicroseconds(500'000));
  EXPECT_EQ(store.activity(process), domain::ToolActivity::unknown);

  // An empty key ends the search without a key.
  writeFile(sessions / "100.json", R"({"sessionId":"","status":"Busy"})");
  EXPECT_EQ(store.key(process, inspector), std::nullopt);
  EXPECT_EQ(store.activity(process), domain::ToolActivity::unknown);
  writeFile(sessions / "100.json", R"({"sessionId":"k1","status":"waiting","waitingFor":"","statusUpdatedAt":"5"})");
  waiting = store.waiting(process);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(*waiting, (ToolWaiting{std::nullopt, std::nullopt}));
  writeFile(sessions / "100.json", R"({"sessionId":"k1","status":"idle"})");
  EXPECT_EQ(store.activity(process), domain::ToolActivity::idle);

  // The configuration folder of the tool's environment replaces the one in the home folder.
  auto moved = processIn(home.path(), "/w", {100}, {{"CLAUDE_CONFIG_DIR", (home.path() / "cfg").string()}});
  EXPECT_EQ(store.key(moved, inspector), std::nullopt);
  writeFile(home.path() / "cfg" / "sessions" / "100.json", R"({"sessionId":"moved"})");
  EXPECT_EQ(store.key(moved, inspector), "moved");
  EXPECT_EQ(store.continuation("moved"), (std::vector<std::string>{"--resume", "moved"}));
}

TEST_F(Stores, CodexKeysComeFromOpenRolloutFilesNeverASubagents) {
  const auto day = home.path() / ".codex" / "sessions" / "2026" / "12" / "18";
  const auto older = day / (std::string("rollout-2026-12-18T01-00-00-") + uuidA + ".jsonl");
  const auto newer = day / (std::string("rollout-2026-12-18T02-00-00-") + uuidB + ".jsonl");
  const auto agent = day / "rollout-2026-12-18T03-00-00-11111111-2222-3333-4444-555555555555.jsonl";
  writeFile(older, R"({"type":"session_meta","payload":{"cwd":"/w","parent_thread_id":null}})" "\n");
  writeFile(newer, R"({"type":"session_meta","payload":{"cwd":"/w"}})" "\n");
  writeFile(agent, R"({"type":"session_meta","payload":{"cwd":"/w","parent_thread_id": "x"}})" "\n");

  EXPECT_EQ(CodexConversations::rolloutKey(older.string()), uuidA);
  EXPECT_EQ(CodexConversations::rolloutKey((day / (std::string("rollout-") + uuidA + ".jsonl")).string()), std::nullopt);
  EXPECT_EQ(CodexConversations::rolloutKey(std::string("/tmp/rollout-x-") + uuidA + ".jsonl"), std::nullopt);
  EXPECT_FALSE(CodexConversations::isSubagentRollout(older));
  EXPECT_TRUE(CodexConversations::isSubagentRollout(agent));

  CodexConversations store;
  inspector.open[100] = {older.string(), "/dev/null"};
  inspector.open[101] = {newer.string(), agent.string()};
  auto process = processIn(home.path(), "/w", {100, 101});
  // The greater name wins, even from a child; the subagent's newer one never does.
  EXPECT_EQ(store.key(process, inspector), uuidB);
  EXPECT_EQ(store.continuation("k"), (std::vector<std::string>{"resume", "k"}));
  EXPECT_TRUE(store.newConversationCommands().contains("/clear"));
}

TEST_F(Stores, CodexAsksTheDaemonForTheRolloutOfTheProcesssFolder) {
  const auto day = home.path() / ".codex" / "sessions" / "d";
  const auto mine = day / (std::string("rollout-1-") + uuidA + ".jsonl");
  const auto other = day / (std::string("rollout-2-") + uuidB + ".jsonl");
  writeFile(mine, R"({"payload":{"cwd":"/w/it's \"here\"\u00e9"}})" "\n");
  writeFile(other, R"({"payload":{"cwd":"/elsewhere"}})" "\n");
  EXPECT_EQ(CodexConversations::rolloutDirectory(mine), "/w/it's \"here\"\xC3\xA9");
  inspector.open[900] = {mine.string(), other.string()};
  auto process = processIn(home.path(), "/w/it's \"here\"\xC3\xA9", {100});
  CodexConversations store;
  for (const auto* daemon : {"not json", R"({"port":1})", R"({"pid":"900"})"}) {
    writeFile(home.path() / ".codex" / "app-server-daemon" / "daemon.pid", daemon);
    EXPECT_EQ(store.key(process, inspector), std::nullopt) << daemon;
  }
  writeFile(home.path() / ".codex" / "app-server-daemon" / "daemon.pid", R"({"pid":900})");
  EXPECT_EQ(store.key(process, inspector), uuidA);
}

TEST_F(Stores, QwenFindsTheRuntimeFileNamingAPidOfTheTree) {
  QwenConversations store;
  const auto chats = home.path() / ".qwen" / "projects" / "-w" / "chats";
  writeFile(chats / "a.runtime.json.bak", R"({"pid":101,"session_id":"backup"})");
  writeFile(chats / "b.runtime.json", R"({"pid":"101","session_id":"text pid"})");
  writeFile(chats / "c.runtime.json", R"({"pid":101,"session_id":""})");
  auto process = processIn(home.path(), "/w", {100, 101});
  EXPECT_EQ(store.key(process, inspector), std::nullopt);
  writeFile(chats / ".runtime.json", R"({"pid":101.9,"session_id":"child"})");
  EXPECT_EQ(store.key(process, inspector), "child");
}

TEST_F(Stores, GeminiTakesTheNewestSessionOfTheFoldersProject) {
  GeminiConversations store;
  writeFile(home.path() / ".gemini" / "projects.json", R"({"projects":{"/w":"proj","/w/":"slash","/e":""}})");
  const auto chats = home.path() / ".gemini" / "tmp" / "proj" / "chats";
  writeFile(chats / "session-1.jsonl", R"({"sessionId":"old"})" "\n");
  writeFile(chats / "session-2.JSONL", R"({"sessionId":"capitals"})" "\n");
  writeFile(chats / "session-3.json", R"({"sessionId":"json"})" "\n");
  writeFile(chats / "session-4.jsonl", R"({"sessionId":"new"})" "\n{}");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(chats / "session-1.jsonl", now - std::chrono::hours(1));
  fs::last_write_time(chats / "session-4.jsonl", now);
  EXPECT_EQ(store.key(processIn(home.path(), "/w"), inspector), "new");
  EXPECT_EQ(store.key(processIn(home.path(), "/e"), inspector), std::nullopt);
  EXPECT_EQ(store.key(processIn(home.path(), "/x"), inspector), std::nullopt);
  // The newest file decides alone, even without a key.
  writeFile(chats / "session-4.jsonl", R"({"other":1})" "\n");
  fs::last_write_time(chats / "session-4.jsonl", now);
  EXPECT_EQ(store.key(processIn(home.path(), "/w"), inspector), std::nullopt);
  EXPECT_EQ(store.precision(), KeyPrecision::byFolder);

  writeFile(chats / "long.txt", R"({"sessionId":")" + std::string(70000, 'x') + "\"}\n");
  EXPECT_EQ(readFirstJSONLine(chats / "long.txt", 65536), std::nullopt);
}

void execute(sqlite3* database, const char* sql) {
  char* message = nullptr;
  ASSERT_EQ(sqlite3_exec(database, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

TEST_F(Stores, OpenCodeTakesTheNewestTopLevelConversationOfTheFolder) {
  OpenCodeConversations store;
  const auto data = home.path() / "data";
  auto process = processIn(home.path(), "/w", {100}, {{"XDG_DATA_HOME", data.string()}});
  EXPECT_EQ(store.key(process, inspector), std::nullopt);
  EXPECT_FALSE(fs::exists(data)) << "a missing database is never created";

  fs::create_directories(data / "opencode");
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open((data / "opencode" / "opencode.db").c_str(), &database), SQLITE_OK);
  execute(database,
          "CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, parent_id TEXT, time_archived INTEGER, "
          "time_updated INTEGER);"
          "INSERT INTO session VALUES ('ses_old', '/w', NULL, NULL, 1), ('ses_new', '/w', NULL, NULL, 2),"
          "('ses_child', '/w', 'ses_new', NULL, 9), ('ses_archived', '/w', NULL, 5, 8),"
          "('ses_other', '/x''; DROP TABLE session; --', NULL, NULL, 9);");
  EXPECT_EQ(store.key(process, inspector), "ses_new");
  EXPECT_EQ(store.key(processIn(home.path(), "/x'; DROP TABLE session; --", {100}, {{"XDG_DATA_HOME", data.string()}}),
                      inspector),
            "ses_other");
  EXPECT_EQ(store.key(processIn(home.path(), "/none", {100}, {{"XDG_DATA_HOME", data.string()}}), inspector),
            std::nullopt);
  sqlite3_close(database);
}

TEST_F(Stores, GrokTakesTheTreesConversationOpenedLast) {
  GrokConversations store;
  const auto file = home.path() / ".grok" / "active_sessions.json";
  auto process = processIn(home.path(), "/w", {100, 101});
  struct Case {
    const char* json;
    std::optional<std::string> key;
  } cases[] = {
      {R"([{"pid":101,"session_id":"late","opened_at":"2026-02"},{"pid":100,"session_id":"early","opened_at":"2026-01"}])", "late"},
      {R"([{"pid":100,"session_id":"first","opened_at":"x"},{"pid":101,"session_id":"second","opened_at":"x"}])", "first"},
      {R"([{"pid":100,"session_id":"none"},{"pid":101,"session_id":"dated","opened_at":"1"}])", "dated"},
      {R"([{"pid":100,"session_id":"","opened_at":"9"},{"pid":101,"session_id":"next","opened_at":"1"}])", "next"},
      {R"([{"pid":100,"session_id":"a","opened_at":"1"},3])", std::nullopt},
      {R"([{"pid":7,"session_id":"other","opened_at":"1"}])", std::nullopt},
  };
  for (const auto& each : cases) {
    writeFile(file, each.json);
    EXPECT_EQ(store.key(process, inspector), each.key) << each.json;
  }
}

TEST_F(Stores, AgyTakesTheFirstPresenceLockHeldOpenByTheTree) {
  AgyConversations store;
  const std::string base = "/h/.gemini/antigravity-cli/";
  inspector.open[100] = {base + uuidA + ".lock", base + "presence/not-a-uuid.lock"};
  inspector.open[101] = {base + "presence/" + uuidB + ".lock", base + "presence/" + uuidA + ".lock"};
  auto process = processIn(home.path(), "/w", {100, 101});
  EXPECT_EQ(store.key(process, inspector), uuidB);
  EXPECT_EQ(store.continuation("k"), (std::vector<std::string>{"--conversation", "k"}));
}

TEST(KnownStores, ServeTheSevenToolsInOrder) {
  std::vector<std::string> tools;
  for (const auto& store : ConversationStores::known()) tools.push_back(store->tool());
  EXPECT_EQ(tools, (std::vector<std::string>{"claude", "codex", "qwen", "gemini", "opencode", "grok", "agy"}));
  std::vector<std::string> words;
  for (const auto& store : ConversationStores::known()) words.push_back(store->continuation("k").front());
  EXPECT_EQ(words, (std::vector<std::string>{"--resume", "resume", "--resume", "--resume", "--session", "--resume",
                                             "--conversation"}));
}

}  // namespace
}  // namespace qv::ai
