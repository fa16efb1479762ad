// The watch form of a pending question: its cuts and counts, the form a terminal prompt gives, the compact
// copy notifications carry, and its JSON form with the members it leaves out and the defaults it reads.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/AISessionContracts.h"
#include "contracts/WatchQuestion.h"
#include "domain/TerminalPrompt.h"

namespace qv::contracts {
namespace {

using testing::fromJson;
using testing::jsonText;
using Prompt = domain::TerminalPrompt;

WatchQuestion::Form choiceOf(int count, std::size_t titleLength = 5) {
  WatchQuestion::Choice choice;
  for (int index = 1; index <= count; ++index)
    choice.options.push_back({std::string(130, 'r'), std::string(titleLength, static_cast<char>('a' + index % 26))});
  return choice;
}

const std::vector<WatchQuestion::Option>& optionsOf(const WatchQuestion& question) {
  return std::get<WatchQuestion::Choice>(question.form).options;
}

TEST(WatchQuestion, BuiltQuestionsAreCutToTheirLimitsAndKeepTheFullCounts) {
  const auto built = WatchQuestion::make(std::string(130, 'q'), choiceOf(31, 121), WatchAnswerability::byTap, true,
                                         std::string(2001, 's'), std::vector<std::string>(150, "line"));
  EXPECT_EQ(built.question, std::string(120, 'q')) << "the question is cut without a mark";
  ASSERT_EQ(optionsOf(built).size(), 30u);
  EXPECT_EQ(optionsOf(built)[0].title.size(), 120u) << "titles are cut without a mark";
  EXPECT_EQ(optionsOf(built)[0].reply, std::string(130, 'r')) << "replies are never cut";
  EXPECT_EQ(built.optionCount, 31);
  EXPECT_FALSE(built.showsAllOptions());
  EXPECT_EQ(built.subject, std::string(1999, 's') + "\u2026");
  EXPECT_EQ(built.context.size(), 120u);
  EXPECT_EQ(built.contextLineCount, 150);
  EXPECT_FALSE(built.hasWholeContext());

  const auto whole = WatchQuestion::make("q", WatchQuestion::Confirmation{std::string(300, 'y'), "n"},
                                         WatchAnswerability::byTap, false, std::string(2000, 's'), {});
  EXPECT_EQ(whole.subject->size(), 2000u);
  EXPECT_EQ(whole.optionCount, 0);
  EXPECT_EQ(std::get<WatchQuestion::Confirmation>(whole.form).approve.size(), 300u);
  EXPECT_TRUE(whole.showsAllOptions());
  EXPECT_TRUE(whole.hasWholeContext());
}

TEST(WatchQuestion, ContextLinesAreCutAndKeptWhileTheBudgetLasts) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  const std::string line200(200, 'a');
  const std::string cut201 = std::string(199, 'b') + "\u2026";
  // 40 lines of 200 characters fill the 8000-character budget exactly.
  const std::vector<std::string> full(40, line200);
  auto overflowing = full;
  overflowing.insert(overflowing.begin() + 39, "short");
  auto overflowingKept = std::vector<std::string>(39, line200);
  overflowingKept.push_back("short");
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"a line of 200 stays whole, one of 201 is marked", {line200, std::string(201, 'b')}, {line200, cut201}},
      {"exactly the budget", full, full},
      {"a line that does not fit ends the walk, shorter ones after it too",
       [&] {
         auto lines = overflowing;
         lines.push_back("x");
         return lines;
       }(),
       overflowingKept},
  };
  for (const auto& c : cases) EXPECT_EQ(WatchQuestion::cutContext(c.lines), c.expected) << c.name;
}

TEST(WatchQuestion, APromptOffersItsOptionsWithoutTrailingWriteIns) {
  Prompt prompt;
  prompt.question = "Which one?";
  prompt.form = Prompt::Choice{{{"1", "Red", {}, {}},
                                {"2", "Type something.", {}, {}},
                                {"3", "Blue", {}, {}},
                                {"4", "Type something.", {}, {}},
                                {"5", "Chat about this", {}, {}}}};
  prompt.marksSeveral = true;
  prompt.subject = "colours";
  prompt.context = {"pick a colour"};
  const auto question = WatchQuestion::fromPrompt(prompt);
  ASSERT_EQ(optionsOf(question).size(), 3u) << "a write-in before a proper option stays";
  EXPECT_EQ(optionsOf(question)[1].title, "Type something.");
  EXPECT_EQ(question.optionCount, 3);
  EXPECT_TRUE(question.marksSeveral);
  EXPECT_EQ(question.subject, "colours");
  EXPECT_EQ(question.context, prompt.context);
  EXPECT_EQ(question.contextLineCount, 1);

  prompt.form = Prompt::Choice{{{"1", "Type something.", {}, {}}, {"2", "Chat about this", {}, {}}}};
  EXPECT_EQ(optionsOf(WatchQuestion::fromPrompt(prompt)).size(), 2u) << "only write-ins: all are kept";

  Prompt::Choice many;
  for (int index = 1; index <= 31; ++index) many.options.push_back({std::to_string(index), "Option", {}, {}});
  many.options.push_back({"32", "Type something.", {}, {}});
  prompt.form = many;
  const auto capped = WatchQuestion::fromPrompt(prompt);
  EXPECT_EQ(optionsOf(capped).size(), 30u);
  EXPECT_EQ(capped.optionCount, 31) << "options beyond the 30 kept count, a trailing write-in does not";
}

TEST(WatchQuestion, AnswerabilityFollowsTheFormAndTheRisk) {
  struct Case {
    Prompt::Form form;
    std::optional<domain::ApprovalRisk> risk;
    WatchAnswerability expected;
  };
  const std::vector<Case> cases = {
      {Prompt::Freeform{}, domain::ApprovalRisk::high, WatchAnswerability::freeformOnPhone},
      {Prompt::Freeform{}, std::nullopt, WatchAnswerability::freeformOnPhone},
      {Prompt::Confirmation{"y", "n"}, domain::ApprovalRisk::high, WatchAnswerability::byConfirmation},
      {Prompt::Confirmation{"y", "n"}, domain::ApprovalRisk::medium, WatchAnswerability::byCrown},
      {Prompt::Confirmation{"y", "n"}, domain::ApprovalRisk::low, WatchAnswerability::byTap},
      {Prompt::Choice{{{"1", "a", {}, {}}}}, std::nullopt, WatchAnswerability::byTap},
  };
  for (const auto& c : cases) {
    Prompt prompt;
    prompt.form = c.form;
    prompt.risk = c.risk;
    EXPECT_EQ(WatchQuestion::fromPrompt(prompt).answerability, c.expected) << qv::rawValue(c.expected);
  }
  EXPECT_TRUE(needsConfirmation(WatchAnswerability::byConfirmation));
  EXPECT_TRUE(needsConfirmation(WatchAnswerability::uncertainOnPhone));
  EXPECT_FALSE(needsConfirmation(WatchAnswerability::byCrown));
}

TEST(WatchQuestion, TheCompactCopyKeepsTheCountsAndDropsTheContext) {
  auto question = WatchQuestion::make("Which?", choiceOf(31, 130), WatchAnswerability::byTap, false,
                                      std::string(121, 's'), {"one", "two"});
  const auto compact = question.compactForWatch();
  EXPECT_EQ(optionsOf(compact).size(), 6u);
  EXPECT_EQ(optionsOf(compact)[0].title.size(), 120u);
  EXPECT_EQ(compact.optionCount, 31);
  EXPECT_EQ(compact.subject, std::string(119, 's') + "\u2026");
  EXPECT_TRUE(compact.context.empty());
  EXPECT_EQ(compact.contextLineCount, 2);
  EXPECT_FALSE(compact.hasWholeContext());
  EXPECT_EQ(jsonText(compact).find("\"context\""), std::string::npos);
  EXPECT_NE(jsonText(compact).find("\"contextLineCount\":2"), std::string::npos);

  question.subject = std::string(120, 's');
  EXPECT_EQ(question.compacted(0).subject, question.subject);
  EXPECT_TRUE(optionsOf(question.compacted(0)).empty());
}

TEST(WatchQuestion, JsonLeavesOutAnEmptyContextAndReadsDefaults) {
  const auto confirmation = WatchQuestion::make("Go on?", WatchQuestion::Confirmation{"Yes", "No"},
                                                WatchAnswerability::byConfirmation, false, std::nullopt, {});
  EXPECT_EQ(jsonText(confirmation), testing::golden("watch", "WatchQuestion.confirmation"));

  const auto minimal = fromJson<WatchQuestion>(
      R"({"question":"q","form":{"choice":{"_0":[{"reply":"1","title":"a"},{"reply":"2","title":"b"}]}},"answerability":"byTap"})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->marksSeveral);
  EXPECT_EQ(minimal->optionCount, 2);
  EXPECT_EQ(minimal->subject, std::nullopt);
  EXPECT_TRUE(minimal->context.empty());
  EXPECT_EQ(minimal->contextLineCount, 0);

  const auto lines = fromJson<WatchQuestion>(
      R"({"question":"q","form":{"freeform":{}},"answerability":"freeformOnPhone","optionCount":null,"context":["a","b"]})");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->optionCount, 0);
  EXPECT_EQ(lines->contextLineCount, 2);

  for (const char* refused : {
           R"({"question":"q","form":{"freeform":{}},"answerability":"byConfirmation"})",
           R"({"question":"q","form":{"freeform":{},"choice":{"_0":[]}},"answerability":"byTap"})",
           R"({"question":"q","form":{"freeform":{}},"answerability":"byTap","marksSeveral":1})",
           R"({"question":"q","form":{"freeform":{}},"answerability":"byTap","context":"a"})",
           R"({"question":"q","form":{"choice":{"_0":[{"reply":"1"}]}},"answerability":"byTap"})",
           R"({"form":{"freeform":{}},"answerability":"byTap"})",
       })
    EXPECT_FALSE(fromJson<WatchQuestion>(refused)) << refused;
}

TEST(WatchQuestion, AFreeTextQuestionIsDroppedWhileTheSessionWaitsForANewTask) {
  const auto freeform = WatchQuestion::make("Next?", WatchQuestion::Freeform{}, WatchAnswerability::freeformOnPhone,
                                            false, std::nullopt, {});
  const auto choice = WatchQuestion::make("Which?", choiceOf(2), WatchAnswerability::byTap, false, std::nullopt, {});
  AISessionStateDTO idle;
  idle.kind = AISessionStateDTO::Kind::awaitingInput;
  idle.pause = AISessionStateDTO::Pause::turnEnded;
  AISessionStateDTO asking = idle;
  asking.pause = AISessionStateDTO::Pause::question;
  EXPECT_EQ(WatchQuestion::relevant(freeform, idle), std::nullopt);
  EXPECT_EQ(WatchQuestion::relevant(choice, idle), choice);
  EXPECT_EQ(WatchQuestion::relevant(freeform, asking), freeform);
  EXPECT_EQ(WatchQuestion::relevant(std::optional(freeform), std::nullopt), freeform);
  EXPECT_EQ(WatchQuestion::relevant(std::nullopt, std::optional(asking)), std::nullopt);
}

}  // namespace
}  // namespace qv::contracts
