// Replies and detected approvals, transcript entries, file changes, background tasks and question forms,
// and tool processes found in terminals.
#include <gtest/gtest.h>

#include "domain/ScreenRequest.h"
#include "domain/TranscriptEntry.h"

namespace qv::domain {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
const auto at = qv::timestampFromMicroseconds(1'700'000'000'000'000);

TEST(ApprovalReplies, StepsAndDecisions) {
  const std::string separator(ApprovalReplies::stepSeparator);
  const std::vector<std::pair<std::string, Strings>> cases = {
      {"y", {"y"}},
      {"", {}},
      {separator + separator, {}},
      {"\x1bj" + separator + separator + "2", {"\x1bj", "2"}},
  };
  for (const auto& [reply, steps] : cases)
    EXPECT_EQ(ApprovalReplies::steps(reply), steps) << testing::PrintToString(reply);
  EXPECT_FALSE(ApprovalReplies::hasSteps(""));
  EXPECT_TRUE(ApprovalReplies::hasSteps("a" + separator));
  EXPECT_EQ(ApprovalReplies::yesNo().reply(ApprovalDecision::approve), "y");
  EXPECT_EQ(ApprovalReplies::yesNo().reply(ApprovalDecision::reject), "n");
}

TEST(DetectedApproval, RequestLeavesRepliesAndOptionsBehind) {
  const DetectedApproval detected{ProposedActionCase::runCommand{"ls"},
                                  "List?",
                                  ApprovalRisk::low,
                                  DetectionConfidence::heuristic,
                                  {"1", "2"},
                                  {{1, "Yes", {}, {}, {}}},
                                  "helper"};
  auto other = detected;
  other.replies = ApprovalReplies::yesNo();
  other.options.clear();
  const ApprovalID id;
  EXPECT_EQ(detected.request(id), other.request(id));
  EXPECT_EQ(detected.request(id),
            (ApprovalRequest{id, ProposedActionCase::runCommand{"ls"}, "List?", ApprovalRisk::low,
                             DetectionConfidence::heuristic, "helper"}));
  EXPECT_EQ(detected.withOrigin(std::nullopt).origin, std::nullopt);
  const auto moved = detected.withAction(ProposedActionCase::other{"x"});
  EXPECT_EQ(moved.risk, ApprovalRisk::low);
  EXPECT_EQ(moved.action, ProposedAction{ProposedActionCase::other{"x"}});
  EXPECT_NE((DetectedOption{1, "a", {}, {}, "x"}), (DetectedOption{1, "a", {}, {}, std::nullopt}));
}

TEST(TranscriptEntry, IdentityTimeAndWaiting) {
  const EntryID id;
  const ApprovalRequest request{ApprovalID{},       ProposedActionCase::other{"x"}, "x",
                                ApprovalRisk::high, DetectionConfidence::exact,     std::nullopt};
  const ToolBackgroundTask task(ToolBackgroundTask::Kind::agent, "t", std::nullopt,
                                ToolBackgroundTask::State::running, {}, {});
  const std::vector<std::pair<TranscriptEntry, bool>> cases = {
      {TranscriptEntryCase::userMessage{id, "hi", false, at}, false},
      {TranscriptEntryCase::assistantMessage{id, "hi", false, at}, false},
      {TranscriptEntryCase::toolCall{id, "Bash", "ls", at}, false},
      {TranscriptEntryCase::toolOutput{id, "out", true, at}, false},
      {TranscriptEntryCase::approval{id, request, std::nullopt, at}, true},
      {TranscriptEntryCase::approval{id, request, ApprovalDecision::approve, at}, false},
      {TranscriptEntryCase::approval{id, request, ApprovalDecision::reject, at}, false},
      {TranscriptEntryCase::notice{id, ProductNoticeCase::toolIsIdle{}, at}, false},
      {TranscriptEntryCase::fileChange{id, FileChange::created("a", "x\n"), at}, false},
      {TranscriptEntryCase::question{id, ToolQuestionForm{}, false, at}, true},
      {TranscriptEntryCase::question{id, ToolQuestionForm{}, true, at}, false},
      {TranscriptEntryCase::backgroundTask{id, task, at}, false},
  };
  for (const auto& [entry, waits] : cases) {
    SCOPED_TRACE(entry.index());
    EXPECT_EQ(awaitsAnswer(entry), waits);
    EXPECT_EQ(entryID(entry), id);
    EXPECT_EQ(entryTime(entry), at);
  }
  const TranscriptEntry user = TranscriptEntryCase::userMessage{id, "hi", false, at};
  const TranscriptEntry assistant = TranscriptEntryCase::assistantMessage{id, "hi", false, at};
  const TranscriptEntry later = TranscriptEntryCase::userMessage{id, "hi", false, at + 1us};
  EXPECT_NE(user, assistant);
  EXPECT_NE(user, later);
}

TEST(FileChange, CreatedFiles) {
  auto added = [](Strings texts) {
    std::vector<FileChange::Line> lines;
    for (auto& text : texts) lines.push_back({FileChange::Line::Kind::added, std::move(text)});
    return lines;
  };
  const auto three = FileChange::created("a.txt", "a\nb\nc\n");
  EXPECT_EQ(
      three,
      (FileChange{"a.txt", FileChange::Operation::created, {{0, 0, 1, 3, added({"a", "b", "c"})}}, false}));
  EXPECT_EQ(FileChange::created("a.txt", "a\nb\nc"), three);
  EXPECT_EQ(FileChange::created("a.txt", "a\nb\nc\n\n").hunks[0].lines, added({"a", "b", "c", ""}));
  EXPECT_EQ(FileChange::created("a.txt", "a\r\n").hunks[0].lines, added({"a\r"}));
  EXPECT_EQ(FileChange::created("e", "").hunks, (std::vector<FileChange::Hunk>{{0, 0, 1, 0, {}}}));
  EXPECT_EQ(three.addedLineCount(), 3);
  EXPECT_EQ(three.removedLineCount(), 0);
  EXPECT_EQ((FileChange{"x", FileChange::Operation::edited, {}, false}.lineCount()), 0);
  EXPECT_EQ(qv::fromRaw<FileChange::Operation>("Created"), std::nullopt);
}

TEST(FileChange, LimitsCutLinesAndCharacters) {
  using Kind = FileChange::Line::Kind;
  const FileChange change{
      "f",
      FileChange::Operation::edited,
      {{10, 3, 10, 3, {{Kind::context, "abcdefgh"}, {Kind::removed, "ij"}, {Kind::added, "kl"}}},
       {20, 3, 20, 3, {{Kind::context, "m"}, {Kind::added, ""}, {Kind::added, "n"}}}},
      false};
  EXPECT_EQ(change.limited(6, 14), change);
  auto marked = change;
  marked.truncated = true;
  EXPECT_EQ(marked.limited(6, 14), marked);

  const auto twoLines = change.limited(2, 100);
  ASSERT_EQ(twoLines.hunks.size(), 1u);
  EXPECT_EQ(twoLines.hunks[0].lines.size(), 2u);
  EXPECT_EQ(twoLines.hunks[0].oldCount, 3);
  EXPECT_TRUE(twoLines.truncated);

  const auto five = change.limited(100, 5);
  EXPECT_EQ(five.hunks, (std::vector<FileChange::Hunk>{{10, 3, 10, 3, {{Kind::context, "abcde"}}}}));
  EXPECT_EQ(change.limited(100, 8).hunks[0].lines,
            (std::vector<FileChange::Line>{{Kind::context, "abcdefgh"}}));
  EXPECT_TRUE(change.limited(0, 100).hunks.empty());
  EXPECT_TRUE(change.limited(100, 0).hunks.empty());
  EXPECT_TRUE(change.limited(-1, 100).truncated);
  // An empty line costs a line and no characters, but goes once the characters are used up.
  EXPECT_EQ(change.limited(5, 14).hunks.back().lines,
            (std::vector<FileChange::Line>{{Kind::context, "m"}, {Kind::added, ""}}));
  EXPECT_EQ(change.limited(100, 13).hunks.back().lines,
            (std::vector<FileChange::Line>{{Kind::context, "m"}}));

  // Characters are user-perceived: wide, accented and combined ones count one each and are never split.
  const FileChange wide{"w",
                        FileChange::Operation::created,
                        {{0, 0, 1, 1, {{Kind::added, "日本語e\u0301👍🏽x"}}}},
                        false};
  EXPECT_EQ(wide.limited(10, 5).hunks[0].lines[0].text, "日本語e\u0301👍🏽");
  EXPECT_EQ(wide.limited(10, 4).hunks[0].lines[0].text, "日本語e\u0301");
  EXPECT_EQ(wide.limited(10, 6), wide);
  const FileChange emptyHunk{
      "e", FileChange::Operation::edited, {{1, 0, 1, 0, {}}, {2, 1, 2, 1, {{Kind::added, "abc"}}}}, false};
  EXPECT_EQ(emptyHunk.limited(10, 2).hunks,
            (std::vector<FileChange::Hunk>{{2, 1, 2, 1, {{Kind::added, "ab"}}}}));
}

TEST(ToolBackgroundTask, KeepsTheLatestSteps) {
  std::vector<ToolBackgroundTask::Step> steps;
  // Step texts of wide and combined characters: the cap counts steps, never their characters.
  for (int index = 1; index <= 20; ++index)
    steps.push_back({"步骤 e\u0301 " + std::to_string(index), std::nullopt, at});
  auto first = [](const ToolBackgroundTask& task) { return task.steps().front().text; };
  const ToolBackgroundTask thirteen(ToolBackgroundTask::Kind::command, "make", std::nullopt,
                                    ToolBackgroundTask::State::running, {steps.begin(), steps.begin() + 13},
                                    "out");
  EXPECT_EQ(thirteen.steps().size(), 12u);
  EXPECT_EQ(first(thirteen), "步骤 e\u0301 2");
  const ToolBackgroundTask twelve(ToolBackgroundTask::Kind::agent, "t", "worker",
                                  ToolBackgroundTask::State::running, {steps.begin(), steps.begin() + 12},
                                  std::nullopt);
  EXPECT_EQ(twelve.steps().size(), 12u);
  EXPECT_EQ(first(twelve), "步骤 e\u0301 1");

  EXPECT_EQ(thirteen.updated(std::nullopt, std::nullopt), thirteen);
  const auto finished = thirteen.updated(ToolBackgroundTask::State::finished, std::nullopt);
  EXPECT_EQ(finished.steps(), thirteen.steps());
  EXPECT_EQ(finished.result(), "out");
  EXPECT_EQ(thirteen.updated(std::nullopt, std::nullopt, std::optional<std::string>{}).result(),
            std::nullopt);
  const auto twenty = thirteen.updated(std::nullopt, steps);
  EXPECT_EQ(twenty.steps().size(), 12u);
  EXPECT_EQ(first(twenty), "步骤 e\u0301 9");
  EXPECT_NE((ToolBackgroundTask::Step{"s", std::nullopt, at}),
            (ToolBackgroundTask::Step{"s", ToolBackgroundTask::Step::Outcome::done, at}));
  EXPECT_EQ(qv::fromRaw<ToolBackgroundTask::State>("Running"), std::nullopt);

  EXPECT_EQ(ToolQuestionForm{}.summary(), "");
  EXPECT_EQ((ToolQuestionForm{{{"First?", "h", {}, false}, {"Second?", "h", {}, true}}}.summary()), "First?");
  EXPECT_NE((ToolQuestionForm::Option{"A", "one", std::nullopt}),
            (ToolQuestionForm::Option{"A", "two", std::nullopt}));
}

TEST(TerminalConversation, ProcessesMatchWithinAMillisecond) {
  const TerminalProcessID process{42, at};
  EXPECT_TRUE(process.matches({42, at + 500us}));
  EXPECT_NE(process, (TerminalProcessID{42, at + 500us}));
  EXPECT_TRUE((TerminalProcessID{42, at + 500us}).matches(process));
  EXPECT_FALSE(process.matches({42, at + 1ms}));
  EXPECT_FALSE(process.matches({42, at - 1ms}));
  EXPECT_FALSE(process.matches({43, at}));

  const TerminalConversation conversation{
      process,       AITool{AIToolID{"t"}, "T", std::nullopt, AIToolCapabilities::generic},
      WorkspaceID{}, "/src",
      std::nullopt,  ToolActivity::busy};
  auto idle = conversation;
  idle.activity = ToolActivity::idle;
  EXPECT_NE(idle, conversation);
  auto hosted = conversation;
  hosted.host = "Terminal";
  EXPECT_NE(hosted, conversation);
  EXPECT_EQ(qv::fromRaw<ToolActivity>("idle"), ToolActivity::idle);
  EXPECT_EQ(qv::fromRaw<ToolActivity>("Idle"), std::nullopt);
}

}  // namespace
}  // namespace qv::domain
