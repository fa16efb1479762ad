// The background task book: parked steps joined by an alias, the step cap, renames, finishes and
// task notifications, and the owner marker.
#include "AIService/readers/BackgroundTaskBook.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::ai {
namespace {

using Task = domain::ToolBackgroundTask;
using Outcome = Task::Step::Outcome;
namespace Entry = domain::TranscriptEntryCase;

const qv::Timestamp T = qv::timestampFromMicroseconds(1'700'000'000'000'000);
const domain::EntryID taskID{*Uuid::parse("10000000-0000-0000-0000-000000000001")};

Task agent(std::string title = "explore") {
  return Task(Task::Kind::agent, std::move(title), "general", Task::State::running, {}, std::nullopt);
}

Task taskOf(const BackgroundTaskBook::Entry& entry) {
  return std::get<Entry::backgroundTask>(entry.value()).task;
}

TEST(BackgroundTaskBookTest, ParkedStepsJoinTheirTaskThroughAnAlias) {
  BackgroundTaskBook book;
  book.open("call", agent(), taskID, T);
  EXPECT_EQ(book.addStep("agent-7", "s1", "Read a.txt", T), std::nullopt);
  EXPECT_EQ(book.addStep("agent-7", "s1", "Read a.txt again", T), std::nullopt);
  EXPECT_EQ(book.addStep("agent-7", "s2", "Grep x", T), std::nullopt);
  EXPECT_EQ(book.finishStep("s1", Outcome::done), std::nullopt);
  EXPECT_EQ(book.alias("agent-7", "nobody"), std::nullopt);

  auto joined = book.alias("agent-7", "call");
  const auto& entry = std::get<Entry::backgroundTask>(joined.value());
  EXPECT_EQ(entry.id, taskID);
  EXPECT_EQ(entry.at, T);
  ASSERT_EQ(entry.task.steps().size(), 2u);
  EXPECT_EQ(entry.task.steps()[0].outcome, Outcome::done);
  EXPECT_EQ(entry.task.steps()[1].text, "Grep x");

  EXPECT_EQ(taskOf(book.finishStep("s2", Outcome::failed)).steps()[1].outcome, Outcome::failed);
  EXPECT_EQ(taskOf(book.addStep("agent-7", "s3", "Edit", T)).steps().size(), 3u);
}

TEST(BackgroundTaskBookTest, TheThirteenthStepDropsTheFirstAndItsCall) {
  BackgroundTaskBook book;
  book.open("call", agent(), taskID, T);
  for (int index = 0; index < 13; ++index) book.addStep("call", "s" + std::to_string(index), "step " + std::to_string(index), T);
  EXPECT_EQ(book.finishStep("s0", Outcome::done), std::nullopt);
  const auto& task = taskOf(book.finishStep("s1", Outcome::rejected));
  ASSERT_EQ(task.steps().size(), 12u);
  EXPECT_EQ(task.steps()[0].text, "step 1");
  EXPECT_EQ(task.steps()[0].outcome, Outcome::rejected);
  EXPECT_EQ(taskOf(book.finishStep("s12", Outcome::done)).steps()[11].outcome, Outcome::done);
}

TEST(BackgroundTaskBookTest, RenamesAndFinishesKeepWhatTheyDoNotChange) {
  BackgroundTaskBook book;
  book.open("call", agent(), taskID, T);
  book.alias("agent-1", "call");
  EXPECT_EQ(book.rename("call", "", "general"), std::nullopt);
  const auto& renamed = taskOf(book.rename("agent-1", std::nullopt, "reviewer"));
  EXPECT_EQ(renamed.title(), "explore");
  EXPECT_EQ(renamed.worker(), "reviewer");

  EXPECT_EQ(taskOf(book.finish("call", Task::State::finished, "  done \n")).result(), "done");
  const auto& kept = taskOf(book.finish("agent-1", Task::State::failed, " \n "));
  EXPECT_EQ(kept.state(), Task::State::failed);
  EXPECT_EQ(kept.result(), "done");
  EXPECT_EQ(book.finish("unknown", Task::State::finished, std::nullopt), std::nullopt);
}

TEST(BackgroundTaskBookTest, TaskNotificationsFinishByStatusOrExitCode) {
  struct Case {
    std::string notification;
    std::optional<Task::State> state;
    std::optional<std::string> result;
  };
  const std::vector<Case> cases = {
      {"<task-id>call</task-id><status>KILLED</status>", Task::State::stopped, "earlier"},
      {"<task-id>call</task-id><status>weird</status><exit-code>0</exit-code>", Task::State::finished, "earlier"},
      {"<task-id>call</task-id><exit-code>-2</exit-code><output-tail>tail</output-tail>", Task::State::failed, "tail"},
      {"<task-id>call</task-id><exit-code>two</exit-code><summary>sum</summary>", Task::State::finished, "sum"},
      {"<tool-use-id>nobody</tool-use-id><task-id>call</task-id><status>error</status>", Task::State::failed, "earlier"},
      {"<task-id>call</task-id><result></result><summary>s</summary>", Task::State::finished, "earlier"},
      {"<status>failed</status>", std::nullopt, std::nullopt},
      {"<task-id>nobody</task-id>", std::nullopt, std::nullopt},
  };
  for (const auto& [notification, state, result] : cases) {
    SCOPED_TRACE(notification);
    BackgroundTaskBook book;
    book.open("call", agent(), taskID, T);
    book.finish("call", Task::State::running, "earlier");
    auto finished = book.finish(std::string_view(notification));
    if (!state) {
      EXPECT_EQ(finished, std::nullopt);
      continue;
    }
    EXPECT_EQ(taskOf(finished).state(), *state);
    EXPECT_EQ(taskOf(finished).result(), result);
  }
}

TEST(BackgroundTaskBookTest, TagValuesOutcomesAndOwnerMarkers) {
  EXPECT_EQ(BackgroundTaskBook::tagValue("task-id", "<task-id kind=\"x\">\n  a1 \n</task-id>"), "a1");
  EXPECT_EQ(BackgroundTaskBook::tagValue("task-id", "<task-id2>a</task-id2>"), std::nullopt);
  EXPECT_EQ(BackgroundTaskBook::tagValue("task-id", "<task-id>a"), std::nullopt);
  EXPECT_EQ(BackgroundTaskBook::tagValue("task-id", "<task-id></task-id>"), "");

  EXPECT_EQ(BackgroundTaskBook::stepOutcome("The edit WAS REJECTED.", Outcome::done), Outcome::rejected);
  EXPECT_EQ(BackgroundTaskBook::stepOutcome("fine", Outcome::failed), Outcome::failed);

  using nlohmann::json;
  auto owned = BackgroundTaskBook::recordOwner(json::parse(R"({"type":"quorvantel_record_owner","owner":"a1"})"));
  ASSERT_TRUE(owned);
  EXPECT_EQ(owned->owner, "a1");
  EXPECT_EQ(BackgroundTaskBook::recordOwner(json::parse(R"({"type":"quorvantel_record_owner","owner":5})"))->owner,
            std::nullopt);
  EXPECT_FALSE(BackgroundTaskBook::recordOwner(json::parse(R"({"type":"user"})")));
  EXPECT_FALSE(BackgroundTaskBook::recordOwner(json::parse(R"({"type":7})")));
}

}  // namespace
}  // namespace qv::ai
