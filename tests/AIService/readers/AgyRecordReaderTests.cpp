// The Antigravity record reader over step lines as its source writes them: steps turned into entries once,
// results matched to calls by order, questions and their answers, file changes, stops and outputs, and a
// subagent followed from its call through its own steps to its end.
#include "AIService/readers/AgyRecordReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AIService/readers/AgyRecordFixtures.h"
#include "AIService/readers/RecordFixtures.h"
#include "AIService/readers/RecordText.h"
#include "support/TemporaryFolder.h"

namespace qv::ai {
namespace {

using namespace testing;
using nlohmann::json;
namespace Entry = domain::TranscriptEntryCase;
using Task = domain::ToolBackgroundTask;

std::string step(std::int64_t idx, int type, int status, json fields = json::object(), const std::string& conversation = "c1") {
  json line = {{"conversation", conversation}, {"idx", idx}, {"type", type}, {"status", status}, {"at", 1'760'000'000.0 + static_cast<double>(idx)}};
  line.update(fields);
  return line.dump();
}
std::string prompt(std::int64_t idx, const std::string& text) { return step(idx, 14, 0, {{"text", text}}); }
json call(const std::string& id, const std::string& name, const json& arguments) {
  return {{"id", id}, {"name", name}, {"args", arguments.dump()}};
}
std::string planner(std::int64_t idx, const std::string& text, json calls = json::array(), int status = 3) {
  json fields = {{"text", text}};
  if (!calls.empty()) fields["calls"] = std::move(calls);
  return step(idx, 15, status, fields);
}
std::string result(std::int64_t idx, int status, json fields = json::object()) { return step(idx, 132, status, fields); }
std::string owner(const std::string& id = "") {
  return id.empty() ? json{{"type", "quorvantel_record_owner"}}.dump() : json{{"type", "quorvantel_record_owner"}, {"owner", id}}.dump();
}

qv::Timestamp at(double seconds) { return *qv::fromSecondsSince1970(seconds); }

TEST(AgyRecordReaderTest, StepsBecomeEntriesOnceAndResultsFollowTheirCallsInOrder) {
  AgyRecordReader reader;
  auto first = reader.read({prompt(1, "List and read"), prompt(1, "List and read"), planner(2, "Working", json::array({call("", "list_dir", {})}), 1)});
  ASSERT_EQ(kindsOf(first), (std::vector<std::string>{"user"}));
  EXPECT_EQ(domain::entryID(first[0]), recordEntryID("c1#1", 0));

  auto calls = reader.read({planner(2, " Working\n", json::array({call("", "list_dir", {{"DirectoryPath", "/src"}}),
                                                                   call("r1", "read_file", {{"AbsolutePath", "/src/a.c"}})})),
                            planner(3, "", json::array({call("r1", "read_file", {{"AbsolutePath", "/src/a.c"}})})),
                            result(4, 3, {{"output", "Created At: today\na.c\nb.c\n"}}),
                            result(5, 3, {{"output", "Showing lines 1 to 2\n1: int main() {\n2: }"}})});
  ASSERT_EQ(kindsOf(calls), (std::vector<std::string>{"assistant", "call", "call", "output", "output"}));
  EXPECT_EQ(std::get<Entry::assistantMessage>(calls[0]).text, "Working");
  EXPECT_EQ(domain::entryID(calls[1]), recordEntryID("c1#2/0", 0));
  EXPECT_EQ(std::get<Entry::toolCall>(calls[1]).summary, "/src");
  EXPECT_EQ(std::get<Entry::toolOutput>(calls[3]).text, "a.c\nb.c");
  EXPECT_EQ(domain::entryID(calls[3]), recordEntryID("c1#2/0", 1));
  EXPECT_EQ(std::get<Entry::toolOutput>(calls[4]).text, "int main() {\n}");
  EXPECT_EQ(std::get<Entry::toolOutput>(calls[4]).at, at(1'760'000'005));
  EXPECT_FALSE(reader.takeTurnEnded());

  // A prompt while calls wait drops them; a result after it has no call.
  auto dropped = reader.read({planner(6, "", json::array({call("x1", "run_command", {{"CommandLine", "make"}})})), prompt(7, "Stop that"),
                              result(8, 3, {{"output", "late"}}), planner(9, "Stopped.")});
  ASSERT_EQ(kindsOf(dropped), (std::vector<std::string>{"call", "user", "assistant"}));
  EXPECT_TRUE(reader.takeTurnEnded());
  EXPECT_FALSE(reader.takeTurnEnded());
}

TEST(AgyRecordReaderTest, APromptWithoutAnAnswerIsStoppedByTheNextAndImagesAreKept) {
  AgyRecordReader reader;
  auto entries = reader.read({prompt(1, "First"),
                              step(2, 14, 0, {{"images", {{{"mimeType", "image/png"}, {"data", "aGk="}}, {{"mimeType", "image/png"}, {"data", ""}}}}})});
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "notice", "user"}));
  EXPECT_EQ(domain::entryID(entries[1]), derivedEntryID(domain::entryID(entries[0])));
  EXPECT_EQ(std::get<Entry::notice>(entries[1]).at, at(1'760'000'001) + std::chrono::milliseconds(1));
  EXPECT_EQ(std::get<Entry::userMessage>(entries[2]).text, "");
  auto images = reader.takeImages();
  ASSERT_EQ(images.at(domain::entryID(entries[2])).size(), 1u);
  EXPECT_EQ(images.at(domain::entryID(entries[2]))[0].data, (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_TRUE(reader.takeImages().empty());
}

TEST(AgyRecordReaderTest, QuestionsAndTheirAnswers) {
  const json two = {{"questions", {{{"question", "Which file?"}, {"options", {"a.c", "b.c"}}, {"is_multi_select", true}},
                                   {{"question", "Why?"}}}}};
  const json one = {{"questions", {{{"question", "Go on?"}}}}};
  AgyRecordReader reader;
  auto entries = reader.read({prompt(1, "Ask me"), planner(2, "", json::array({call("q1", "ask_question", two)})),
                              result(3, 3, {{"output", "A1: a.c\nA2: User Skipped\n"}})});
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "question", "question", "user"}));
  const auto& form = std::get<Entry::question>(entries[1]).form;
  ASSERT_EQ(form.questions.size(), 2u);
  EXPECT_TRUE(form.questions[0].allowsMultiple);
  EXPECT_EQ(form.questions[0].options.size(), 2u);
  EXPECT_FALSE(std::get<Entry::question>(entries[1]).answered);
  EXPECT_TRUE(std::get<Entry::question>(entries[2]).answered);
  EXPECT_EQ(std::get<Entry::question>(entries[2]).at, at(1'760'000'002));
  EXPECT_EQ(std::get<Entry::userMessage>(entries[3]).text, "Which file?: a.c");
  EXPECT_EQ(domain::entryID(entries[3]), recordEntryID("q1", 1));

  auto single = reader.read({planner(4, "", json::array({call("q2", "ask_question", one)})), result(5, 3, {{"output", "A1:  yes "}}),
                             planner(6, "", json::array({call("q3", "ask_question", one)})), result(7, 7)});
  ASSERT_EQ(kindsOf(single), (std::vector<std::string>{"question", "question", "user", "question", "question", "notice"}));
  EXPECT_EQ(std::get<Entry::userMessage>(single[2]).text, "yes");
  EXPECT_TRUE(std::holds_alternative<domain::ProductNoticeCase::questionCancelled>(std::get<Entry::notice>(single[5]).notice));
  EXPECT_FALSE(reader.takeTurnEnded());

  auto unnamed = reader.read({planner(8, "", json::array({call("q4", "ask_question", {{"questions", {{{"options", {"x"}}}}}})})),
                              result(9, 3, {{"output", "asked"}})});
  ASSERT_EQ(kindsOf(unnamed), (std::vector<std::string>{"call", "output"}));
}

TEST(AgyRecordReaderTest, WritesEditsCommandsAndStops) {
  const json edit = {{"Path", "/src/a.c"}, {"Target", "old\n"}, {"Replacement", "new\nnewer"}};
  AgyRecordReader reader;
  auto entries = reader.read({prompt(1, "Edit"), planner(2, "", json::array({call("e1", "edit_file", edit), call("e2", "edit_file", edit)})),
                              result(3, 3, {{"output", "Edited, starting at line 42."}}), result(4, 4, {{"output", "no match"}}),
                              planner(5, "", json::array({call("r1", "run_command", {{"CommandLine", "make"}}),
                                                          call("r2", "run_command", {{"CommandLine", "make test"}})})),
                              result(6, 3, {{"output", "Command exited with code 2\r\nCommand output:\nfailed: 1\r\n"}}),
                              result(7, 3, {{"commandOutput", "\r\nall passed\r\n"}, {"exitCode", 0}})});
  ASSERT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "change", "call", "output", "call", "call", "output", "output"}));
  const auto& change = std::get<Entry::fileChange>(entries[1]).change;
  EXPECT_EQ(change.operation, domain::FileChange::Operation::edited);
  ASSERT_EQ(change.hunks.size(), 1u);
  EXPECT_EQ(std::tuple(change.hunks[0].oldStart, change.hunks[0].oldCount, change.hunks[0].newStart, change.hunks[0].newCount),
            std::tuple(42, 1, 42, 2));
  EXPECT_EQ(std::get<Entry::toolCall>(entries[2]).at, at(1'760'000'002));
  EXPECT_EQ(std::get<Entry::toolOutput>(entries[3]).text, "no match");
  EXPECT_EQ(std::get<Entry::toolOutput>(entries[6]).text, "Exit code 2\nfailed: 1");
  EXPECT_EQ(std::get<Entry::toolOutput>(entries[7]).text, "Exit code 0\nall passed");

  auto stopped = reader.read({planner(8, "", json::array({call("w1", "write_file", {{"Path", "/b"}, {"Content", "x"}})})), result(9, 7)});
  ASSERT_EQ(kindsOf(stopped), (std::vector<std::string>{"call", "notice"}));
  EXPECT_TRUE(std::holds_alternative<domain::ProductNoticeCase::stoppedByUser>(std::get<Entry::notice>(stopped[1]).notice));
  EXPECT_EQ(domain::entryID(stopped[1]), derivedEntryID(recordEntryID("c1#1", 0)));
  EXPECT_TRUE(reader.takeTurnEnded());
}

TEST(AgyRecordReaderTest, OutputTexts) {
  const struct {
    json line;
    std::string name;
    std::string text;
  } cases[] = {
      {{{"error", "denied"}, {"output", "x"}}, "run_command", "denied"},
      {{{"error", ""}, {"output", " x "}}, "run_command", "x"},
      {{{"commandOutput", " out "}}, "run_command", "out"},
      {{{"commandOutput", ""}, {"exitCode", 3}}, "run_command", "Exit code 3"},
      {{{"commandOutput", "x"}, {"exitCode", -2}}, "run_command", "Exit code -2\nx"},
      {{{"output", "Command exited with code -1"}}, "run_command", "Exit code -1"},
      {{{"output", "Command exited with code x\nCommand output:\nbody"}}, "run_command", "body"},
      {{{"output", "12: kept\nCompleted At: now"}}, "list_dir", "12: kept"},
      {{{"output", "12: a\n: b\nx1: c"}}, "read_file", "a\n: b\nx1: c"},
      {json::object(), "read_file", ""},
  };
  for (const auto& [line, name, text] : cases) EXPECT_EQ(AgyRecordReader::outputText(line, name), text) << line.dump();
}

TEST(AgyRecordReaderTest, ASubagentFromItsCallThroughItsStepsToItsEnd) {
  AgyRecordReader reader;
  const json invoke = {{"Prompt", "Review the README\nthoroughly"}, {"Role", "reviewer"}};
  std::vector<std::vector<domain::TranscriptEntry>> batches;
  batches.push_back(reader.read({prompt(1, "Get a review"), planner(2, "", json::array({call("s1", "invoke_subagent", invoke)})),
                                 json{{"type", "quorvantel_agy_subagent"}, {"id", "sub-1"}, {"state", "DONE"}, {"role", "x"}}.dump(),
                                 owner("sub-1"),
                                 step(1, 15, 3, {{"calls", {call("k1", "view_file", {{"AbsolutePath", "/README.md"}}), call("k2", "grep", {})}}}, "sub-1"),
                                 step(2, 132, 3, {{"exitCode", 1}}, "sub-1"), owner()}));
  ASSERT_EQ(kindsOf(batches.back()), (std::vector<std::string>{"user", "task"}));
  batches.push_back(reader.read({result(3, 3, {{"output", R"({"conversationId": "sub-1"})"}}),
                                 owner("sub-1"), step(3, 132, 7, json::object(), "sub-1"), owner()}));
  batches.push_back(reader.read({json{{"type", "quorvantel_agy_subagent"}, {"id", "sub-1"}, {"state", "running"}, {"role", "auditor"}}.dump()}));
  auto task = std::get<Entry::backgroundTask>(merged(batches).back()).task;
  EXPECT_EQ(task.title(), "Review the README");
  EXPECT_EQ(task.worker(), "auditor");
  EXPECT_EQ(task.state(), Task::State::running);
  ASSERT_EQ(task.steps().size(), 2u);
  EXPECT_EQ(task.steps()[0].text, "/README.md");
  EXPECT_EQ(task.steps()[0].outcome, Task::Step::Outcome::failed);
  EXPECT_EQ(task.steps()[1].text, "grep");
  EXPECT_EQ(task.steps()[1].outcome, Task::Step::Outcome::rejected);

  auto ended = reader.read({step(4, 101, 3, {{"message", {{"content", "Subagent sub-1 has gone idle. Its most recent response:  Looks good. "}}}}),
                            json{{"type", "quorvantel_agy_subagent"}, {"id", "sub-1"}, {"state", "COMPLETED"}, {"role", "auditor"}}.dump()});
  ASSERT_EQ(kindsOf(ended), (std::vector<std::string>{"task", "task"}));
  task = std::get<Entry::backgroundTask>(ended[0]).task;
  EXPECT_EQ(task.state(), Task::State::finished);
  EXPECT_EQ(task.result(), "Looks good.");

  auto failed = reader.read({planner(5, "", json::array({call("s2", "invoke_subagent", {{"Prompt", "Other"}, {"TypeName", "general"}})})),
                             result(6, 4, {{"error", "no quota"}}),
                             planner(7, "", json::array({call("s3", "invoke_subagent", {{"Prompt", "Third"}})})), result(8, 7)});
  ASSERT_EQ(kindsOf(failed), (std::vector<std::string>{"task", "task", "task", "task", "notice"}));
  EXPECT_EQ(std::get<Entry::backgroundTask>(failed[0]).task.worker(), "general");
  EXPECT_EQ(std::get<Entry::backgroundTask>(failed[1]).task.state(), Task::State::failed);
  EXPECT_EQ(std::get<Entry::backgroundTask>(failed[1]).task.result(), "no quota");
  EXPECT_EQ(std::get<Entry::backgroundTask>(failed[3]).task.state(), Task::State::stopped);
  EXPECT_TRUE(reader.takeTurnEnded());
}

TEST(AgyRecordReaderTest, AConversationFollowedThroughItsDatabaseAndASubagent) {
  qv::test::TemporaryFolder home;
  const auto tool = agyFolder(home.path());
  AgyDatabase main(tool, "c1");
  AgyDatabase subagent(tool, "sub-1");
  AgyRecord format;
  auto source = format.makeSource(main.file(), "c1");
  auto reader = format.makeReader();
  std::vector<std::vector<domain::TranscriptEntry>> batches;
  const auto poll = [&] {
    auto read = source->readNewLines();
    if (read.restarted) reader = format.makeReader();
    batches.push_back(reader->read(read.lines));
  };
  main.step(1, 14, 0, AgyPayload::userInput("Review README.md"));
  main.step(2, 15, 3, AgyPayload::planner("Asking a reviewer", {AgyPayload::call("s1", "invoke_subagent", {{"Prompt", "Review README.md"}})}));
  subagent.step(1, 15, 3, AgyPayload::planner("", {AgyPayload::call("k1", "view_file", {{"AbsolutePath", "/README.md"}})}));
  poll();
  main.step(3, 132, 3, AgyPayload::output(R"({"conversationId":"sub-1"})"));
  writeDescriptor(tool, "c1", "sub-1.json", descriptor("sub-1", "RUNNING", "reviewer"));
  poll();
  main.step(4, 101, 3, AgyPayload::message("Subagent sub-1 has gone idle, most recent response: Fine.", "sub-1"));
  poll();
  const auto task = [&] {
    auto entries = merged(batches);
    EXPECT_EQ(kindsOf(entries), (std::vector<std::string>{"user", "assistant", "task"}));
    return std::get<Entry::backgroundTask>(entries.back()).task;
  };
  auto followed = task();
  EXPECT_EQ(followed.worker(), "reviewer");
  EXPECT_EQ(followed.state(), Task::State::finished);
  EXPECT_EQ(followed.result(), "Fine.");
  ASSERT_EQ(followed.steps().size(), 1u);
  EXPECT_EQ(followed.steps()[0].text, "/README.md");

  // The tool takes its last step back: a new reader reads everything again, the subagent's steps too.
  main.run("DELETE FROM steps WHERE idx = 4");
  poll();
  auto rewound = task();
  EXPECT_EQ(rewound.worker(), "reviewer");
  EXPECT_EQ(rewound.state(), Task::State::running);
  EXPECT_EQ(rewound.steps().size(), 1u);
}

}  // namespace
}  // namespace qv::ai
