// The OpenCode record source and reader over a database the test writes: parts read page by page behind
// the keyset cursors, rows updated behind them, a subagent's session, an aborted message, older schemas.
#include "AIService/readers/OpenCodeRecordReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "AIService/readers/RecordFixtures.h"
#include "support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using namespace testing;
using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
namespace fs = std::filesystem;
using Task = domain::ToolBackgroundTask;

class Database {
 public:
  explicit Database(const fs::path& file, bool withParent = true, bool withUpdateTime = true) {
    fs::create_directories(file.parent_path());
    EXPECT_EQ(sqlite3_open(file.c_str(), &handle_), SQLITE_OK);
    run(std::string("CREATE TABLE session (id TEXT PRIMARY KEY") + (withParent ? ", parent_id TEXT" : "") + ");"
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER, data TEXT);" +
        "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER" +
        (withUpdateTime ? ", time_updated INTEGER" : "") + ", data TEXT);");
    withUpdateTime_ = withUpdateTime;
  }
  ~Database() { sqlite3_close(handle_); }

  void run(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "") << sql;
  }
  void session(const std::string& id, const std::string& parent = "") {
    run("INSERT INTO session (id" + std::string(parent.empty() ? "" : ", parent_id") + ") VALUES ('" + id + "'" +
        (parent.empty() ? "" : ", '" + parent + "'") + ");");
  }
  void message(const std::string& id, const std::string& session, std::int64_t time, const json& data) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle_, "INSERT OR REPLACE INTO message VALUES (?1, ?2, ?3, ?3, ?4)", -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, session.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 3, time);
    const auto text = data.dump();
    sqlite3_bind_text(statement, 4, text.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
  }
  void part(const std::string& id, const std::string& message, const std::string& session, std::int64_t created,
            std::int64_t updated, const std::string& data) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle_, withUpdateTime_ ? "INSERT OR REPLACE INTO part VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                                                : "INSERT OR REPLACE INTO part VALUES (?1, ?2, ?3, ?4, ?6)",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, message.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, session.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 4, created);
    if (withUpdateTime_) sqlite3_bind_int64(statement, 5, updated);
    sqlite3_bind_text(statement, 6, data.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
  }

 private:
  sqlite3* handle_ = nullptr;
  bool withUpdateTime_ = true;
};

const json userMessage = {{"role", "user"}};
const json assistantMessage = {{"role", "assistant"}};

TEST(OpenCodeRecordTest, ATurnWithASubagentFollowedThroughTheDatabase) {
  qv::test::TemporaryFolder home;
  ConversationProcess process{1, {1}, "/home/dev/shop", {{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}}};
  OpenCodeRecord format;
  EXPECT_EQ(format.recordURL("ses_1", process), std::nullopt);
  const auto file = home.path() / ".local/share/opencode/opencode.db";
  Database db(file);
  ASSERT_EQ(format.recordURL("ses_1", process), file);
  process.environment["XDG_DATA_HOME"] = (home.path() / "data").string();
  EXPECT_EQ(format.recordURL("ses_1", process), std::nullopt);

  db.session("ses_1");
  db.session("ses_sub", "ses_1");
  db.session("ses_other");
  db.message("msg_u", "ses_1", 1000, userMessage);
  db.message("msg_a", "ses_1", 2000, assistantMessage);
  db.message("msg_s", "ses_sub", 3000, userMessage);
  db.message("msg_o", "ses_other", 1000, userMessage);
  db.part("prt_1", "msg_u", "ses_1", 1000, 1000, R"({"type":"text","text":"Review README.md"})");
  db.part("prt_x", "msg_o", "ses_other", 1000, 1000, R"({"type":"text","text":"elsewhere"})");
  db.part("prt_2", "msg_a", "ses_1", 2000, 2000,
          R"({"type":"tool","callID":"call_t","tool":"task","state":{"status":"running","input":{"description":"Review","prompt":"Review README.md","subagent_type":"general"},"metadata":{}}})");
  auto source = format.makeSource(file, "ses_1");
  auto reader = format.makeReader();
  std::vector<std::vector<domain::TranscriptEntry>> batches;
  batches.push_back(reader->read(source->readNewLines().lines));

  // The subagent's prompt and a step, then the task part updated behind the cursor with its session.
  db.part("prt_s1", "msg_s", "ses_sub", 3000, 3000, R"({"type":"text","text":"Review README.md"})");
  db.part("prt_s2", "msg_s", "ses_sub", 3100, 3100,
          R"({"type":"tool","callID":"call_r","tool":"read","state":{"status":"completed","input":{"filePath":"/README.md"},"metadata":{}}})");
  db.part("prt_2", "msg_a", "ses_1", 2000, 3200,
          R"({"type":"tool","callID":"call_t","tool":"task","state":{"status":"completed","input":{"description":"Review","subagent_type":"general"},"metadata":{"sessionId":"ses_sub"},"output":"<task id=\"1\" state=\"completed\">\n<task_result>Looks good.</task_result>"}})");
  db.part("prt_3", "msg_a", "ses_1", 3300, 3300, R"({"type":"text","text":"All reviewed."})");
  db.part("prt_4", "msg_a", "ses_1", 3400, 3400, R"({"type":"step-finish","reason":"stop"})");
  batches.push_back(reader->read(source->readNewLines().lines));
  EXPECT_TRUE(reader->takeTurnEnded());
  EXPECT_TRUE(source->readNewLines().lines.empty());

  auto entries = merged(batches);
  // The running launch without a session shows nothing; the subagent's prompt opens its task, which the
  // finished launch then names and finishes.
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "task", "assistant"}));
  const auto& subagent = std::get<Entry::backgroundTask>(entries[1]).task;
  EXPECT_EQ(subagent.title(), "Review");
  EXPECT_EQ(subagent.worker(), "general");
  EXPECT_EQ(subagent.state(), Task::State::finished);
  EXPECT_EQ(subagent.result(), "Looks good.");
  ASSERT_EQ(subagent.steps().size(), 1u);
  EXPECT_EQ(subagent.steps()[0].outcome, Task::Step::Outcome::done);

  // An aborted reply in the same millisecond as a part: the part first, then one notice.
  db.message("msg_u2", "ses_1", 5000, userMessage);
  db.part("prt_5", "msg_u2", "ses_1", 5000, 5000, R"({"type":"text","text":"And the changelog"})");
  db.message("msg_a2", "ses_1", 5000, {{"role", "assistant"}, {"error", {{"name", "MessageAbortedError"}}}});
  auto aborted = reader->read(source->readNewLines().lines);
  ASSERT_EQ(kindsOf(aborted), (std::vector<std::string>{"user", "notice"}));
  EXPECT_EQ(domain::entryID(aborted[1]), derivedEntryID(domain::entryID(aborted[0])));
  db.message("msg_a2", "ses_1", 5001, {{"role", "assistant"}, {"error", {{"name", "MessageAbortedError"}}}});
  EXPECT_TRUE(reader->read(source->readNewLines().lines).empty());
}

TEST(OpenCodeRecordTest, PagesOf500AndOlderSchemas) {
  qv::test::TemporaryFolder home;
  for (bool parent : {true, false}) {
    for (bool updated : {true, false}) {
      SCOPED_TRACE(std::string(parent ? "parent " : "") + (updated ? "updated" : ""));
      const auto file = home.path() / (std::to_string(parent) + std::to_string(updated) + ".db");
      Database db(file, parent, updated);
      db.message("msg", "ses", 1, assistantMessage);
      db.run("BEGIN");
      for (int index = 0; index < 501; ++index) {
        char id[16];
        std::snprintf(id, sizeof id, "prt_%04d", index);
        db.part(id, "msg", "ses", 7, 7, R"({"type":"text","text":"line )" + std::to_string(index) + R"("})");
      }
      db.part("prt_bad", "msg", "ses", 7, 7, "not json");
      db.run("COMMIT");
      auto source = OpenCodeRecord().makeSource(file, "ses");
      EXPECT_EQ(source->readNewLines().lines.size(), 500u);
      EXPECT_EQ(source->readNewLines().lines.size(), 1u);
      EXPECT_TRUE(source->readNewLines().lines.empty());
    }
  }
}

TEST(OpenCodeRecordTest, QuestionsFileToolsAndExitCodes) {
  OpenCodeRecordReader reader;
  const auto toolLine = [](const std::string& id, json state, const std::string& tool, const std::string& role = "assistant") {
    return json{{"id", id}, {"at", 1000}, {"role", role}, {"part", {{"type", "tool"}, {"tool", tool}, {"callID", id}, {"state", state}}}}.dump();
  };
  const json questions = {{"questions", json::array({{{"question", "A?"}}, {{"question", "B?"}}})}};
  auto entries = reader.read({
      toolLine("q1", {{"status", "running"}, {"input", questions}}, "question"),
      toolLine("q1", {{"status", "completed"}, {"input", questions}, {"metadata", {{"answers", {{"x"}, {"y", "z"}}}}}}, "question"),
      toolLine("q2", {{"status", "error"}, {"input", questions}}, "question"),
      toolLine("w1", {{"status", "completed"}, {"input", {{"filePath", "/a"}, {"content", "x"}}}, {"metadata", {{"exists", true}}}, {"output", "Wrote"}}, "write"),
      toolLine("w2", {{"status", "completed"}, {"input", {{"filePath", "/b"}, {"content", "x\n"}}}, {"metadata", {{"exists", false}}}}, "write"),
      toolLine("b1", {{"status", "completed"}, {"input", {{"command", "false"}}}, {"metadata", {{"exit", 2}}}}, "bash"),
      json{{"id", "t1"}, {"at", 1}, {"role", "user"}, {"part", {{"type", "text"}, {"text", "<environment_context>x"}}}}.dump(),
      json{{"id", "f1"}, {"at", 1}, {"role", "user"}, {"part", {{"type", "file"}, {"url", "data:image/png;base64,aGk="}}}}.dump(),
      json{{"at", 1}, {"part", {{"type", "text"}, {"text", "no id"}}}}.dump(),
  });
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"question", "question", "user", "question", "notice", "call", "output",
                                                        "change", "call", "output", "user"}));
  EXPECT_FALSE(std::get<Entry::question>(entries[0]).answered);
  EXPECT_EQ(std::get<Entry::userMessage>(entries[2]).text, "A?: x\nB?: y, z");
  EXPECT_EQ(std::get<Entry::fileChange>(entries[7]).change.operation, domain::FileChange::Operation::created);
  EXPECT_EQ(std::get<Entry::toolOutput>(entries[9]).text, "Exit code 2");
  EXPECT_EQ(reader.takeImages().size(), 1u);
}


// The tool writes a reply's text once the text ends, after the call that follows it has begun: the call
// waits for that text. A text that ends empty, the step's end or the next turn lets what waits go.
TEST(OpenCodeRecordTest, TheCallAfterAnUnwrittenTextWaitsForIt) {
  const auto line = [](const std::string& id, json part, const std::string& role = "assistant") {
    return json{{"id", id}, {"at", 1000}, {"role", role}, {"part", part}}.dump();
  };
  const auto text = [&](const std::string& id, const std::string& said, bool ended) {
    json time = {{"start", 1}};
    if (ended) time["end"] = 2;
    return line(id, {{"type", "text"}, {"text", said}, {"time", time}});
  };
  const auto bash = [&](const std::string& id, const std::string& status) {
    json state = {{"status", status}, {"input", {{"command", "echo hi"}}}};
    if (status == "completed") state["output"] = "hi\n";
    return line(id, {{"type", "tool"}, {"tool", "bash"}, {"callID", id}, {"state", state}});
  };
  const json stepStart = {{"type", "step-start"}};
  for (const auto& [ending, closing] : std::vector<std::pair<std::string, std::string>>{
           {"text", text("t1", "Running it.", true)},
           {"empty text", text("t1", "", true)},
           {"step", line("s2", {{"type", "step-finish"}, {"reason", "tool-calls"}})},
           {"next turn", line("u2", {{"type", "text"}, {"text", "and now?"}}, "user")}}) {
    OpenCodeRecordReader reader;
    std::vector<std::vector<domain::TranscriptEntry>> batches;
    batches.push_back(reader.read({line("u1", {{"type", "text"}, {"text", "run it"}}, "user"), line("s1", stepStart),
                                   text("t1", "", false), bash("b1", "pending")}));
    batches.push_back(reader.read({bash("b1", "running"), text("t1", "", false)}));
    EXPECT_EQ(kindsOf(merged(batches)), std::vector<std::string>{"user"}) << ending;
    batches.push_back(reader.read({closing}));
    batches.push_back(reader.read({bash("b1", "completed")}));
    std::vector<std::string> expected{"user", "assistant", "call", "output"};
    if (ending != "text") expected.erase(expected.begin() + 1);
    if (ending == "next turn") expected.insert(expected.begin() + 2, "user");
    EXPECT_EQ(kindsOf(merged(batches)), expected) << ending;
  }
}

}  // namespace
}  // namespace qv::ai
