// The Agy screen and the Grok panels: their layouts, the records read from them and the requests they make,
// over fixtures drawn after the tools' screens and hand-made variations.
#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "domain/AgyScreen.h"
#include "domain/GrokPanel.h"
#include "domain/RequestDetector.h"

namespace qv::domain {
namespace {

using Strings = std::vector<std::string>;
using test::screenOf;
const std::string rule(40, '-');

std::string inputBox(const Strings& above, const Strings& status = {},
                     const std::string& footer = "? for shortcuts") {
  Strings rows = above;
  for (const auto& row : Strings{rule, "> ", rule}) rows.push_back(row);
  if (!status.empty()) {
    rows.insert(rows.end(), status.begin(), status.end());
    rows.push_back(rule);
  }
  rows.push_back(footer);
  return screenOf(rows);
}

DetectedOption option(std::int64_t number, std::string text, std::optional<std::string> detail = std::nullopt,
                      std::optional<std::string> key = std::nullopt) {
  return DetectedOption{number, std::move(text), std::move(detail), std::nullopt, std::move(key)};
}

TEST(AgyScreen, InputBoxWorkingAndLastParagraph) {
  const auto idle = AgyScreen::read(test::screenFixture("agy-idle-question.txt"));
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle,
            (AgyScreen{std::nullopt, false, "I changed two files. Should I run the tests?", std::nullopt}));
  EXPECT_EQ(
      idle->detectedRequest(RiskAssessor::standard()),
      (DetectedRequest{DetectedRequestCase::input{SessionWordingCase::tool{"Should I run the tests?"}}}));

  const auto working = AgyScreen::read(inputBox({"  I changed two files.", "⠋ Thinking (esc to interrupt)"}));
  ASSERT_TRUE(working);
  EXPECT_TRUE(working->isWorking);
  EXPECT_EQ(working->lastParagraph, std::nullopt);
  EXPECT_FALSE(AgyScreen::read(inputBox({"  Done here.", "\u2800 idle"}))->isWorking);
  EXPECT_FALSE(AgyScreen::read(inputBox({"⠋ Thinking", "  a", "  b", "  c"}))->isWorking);
  EXPECT_EQ(AgyScreen::read(test::screenFixture("agy-deep-footer.txt"))->lastParagraph,
            "Looking at the failing test.");
}

TEST(AgyScreen, LayoutsThatAreNotTheTools) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"blank lines", "\n  \n\n"},
      {"text above the cancel footer", "Some text\nesc to cancel\n"},
      {"footer indented by 19", inputBox({"  a"}, {}, std::string(19, ' ') + "working")},
      {"panel footer indented", screenOf({"Question", rule, "Which?", "> 1. A", "  2. B",
                                          "↑↓ navigate · enter submit", "  ? for shortcuts"})},
      {"two rules with nothing between", screenOf({"  a", rule, "> ", rule, rule, "? for shortcuts"})},
      {"no input box in the two nearest sections",
       screenOf({rule, "> ", rule, "status one", rule, "status two", rule, "? for shortcuts"})},
      {"a single entry",
       screenOf({"Question", rule, "Which?", "> 1. A", "↑↓ navigate · enter submit", "? for shortcuts"})},
      {"a title of four words", screenOf({"Run this command now", rule, "Which?", "> 1. A", "  2. B",
                                          "↑↓ navigate · enter submit", "? for shortcuts"})},
  };
  for (const auto& [name, screen] : cases) EXPECT_EQ(AgyScreen::read(screen), std::nullopt) << name;
  EXPECT_TRUE(AgyScreen::read(inputBox({"  a"}, {}, std::string(20, ' ') + "working")));
}

TEST(AgyScreen, SubagentApprovalBox) {
  const auto screen = test::screenFixture("agy-subagent-approval.txt");
  const auto read = AgyScreen::read(screen);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->subagentApproval,
            (AgyScreen::SubagentApproval{"explorer", "Bash", "ls -la (hidden)", "code-reader"}));
  EXPECT_EQ(read->lastParagraph, std::nullopt);
  const auto request = RequestDetector{}.detect(screen);
  ASSERT_TRUE(request && std::holds_alternative<DetectedRequestCase::approval>(*request));
  const auto& approval = std::get<DetectedRequestCase::approval>(*request).request;
  EXPECT_EQ(approval.action, ProposedAction{ProposedActionCase::runCommand{"ls -la (hidden)"}});
  EXPECT_EQ(approval.description, "explorer needs approval for Bash");
  EXPECT_EQ(approval.replies, (ApprovalReplies{"\x0b", std::string("\x1bj\0"
                                                                   "2",
                                                                   4)}));
  EXPECT_EQ(approval.origin, "code-reader");
  // Parentheses cut a command line, and the word inside them is no command the table knows.
  EXPECT_EQ(approval.risk, ApprovalRisk::high);

  const Strings box = {"  ┃ explorer needs approval for Bash", "  ┃ ● Bash(ls -la (hidden))"};
  const auto unapproved = AgyScreen::read(inputBox(box));
  EXPECT_EQ(unapproved->subagentApproval, std::nullopt);
  EXPECT_EQ(unapproved->lastParagraph, "┃ explorer needs approval for Bash ┃ ● Bash(ls -la (hidden))");

  auto callOf = [](std::string call, std::string tool = "Bash") {
    const auto read = AgyScreen::subagentApprovalIn(
        {"┃ explorer needs approval for " + tool, "┃ " + call, "┃ ctrl+k approve"}, {});
    return read ? std::optional(read->call) : std::nullopt;
  };
  EXPECT_EQ(callOf("● Read(a.txt)"), "");
  EXPECT_EQ(callOf("● Bash(echo(1))"), "");
  EXPECT_EQ(callOf("● Bash()"), "");
  EXPECT_EQ(callOf("● Bash(make)", "web search"), std::nullopt);
  EXPECT_EQ(
      AgyScreen::subagentApprovalIn({"┃ a needs approval for Bash", "┃ ctrl+k approve"}, {"Agent(x:  y z )"})
          ->agent,
      "y z ");

  const auto other = AgyScreen{std::nullopt, false, std::nullopt,
                               AgyScreen::SubagentApproval{"explorer", "bash", "ls -la", std::nullopt}};
  const auto otherRequest = other.detectedRequest(RiskAssessor::standard());
  const auto& otherApproval = std::get<DetectedRequestCase::approval>(*otherRequest).request;
  EXPECT_EQ(otherApproval.action, ProposedAction{ProposedActionCase::other{"bash(ls -la)"}});
  EXPECT_EQ(otherApproval.risk, ApprovalRisk::high);
  EXPECT_EQ(otherApproval.origin, "explorer");
}

TEST(AgyScreen, PanelsAndTheirRequests) {
  const auto screen = test::screenFixture("agy-permission-panel.txt");
  ASSERT_TRUE(AgyScreen::showsPanel(screen));
  const auto panel = *AgyScreen::read(screen)->panel;
  EXPECT_EQ(panel, (AgyScreen::Panel{"Permission",
                                     "Allow this command?",
                                     "npm install left-pad",
                                     std::nullopt,
                                     {{1, "Yes", false, false},
                                      {2, "Yes, and don't ask again", false, false},
                                      {3, "No", false, false}}}));
  const auto request = RequestDetector{}.detect(screen);
  const auto& approval = std::get<DetectedRequestCase::approval>(*request).request;
  EXPECT_EQ(approval.replies, (ApprovalReplies{"1", "3"}));
  EXPECT_EQ(approval.risk, ApprovalRisk::medium);
  EXPECT_EQ(approval.options.size(), 3u);
  EXPECT_EQ(approval.origin, std::nullopt);

  const auto question =
      AgyScreen::read(screenOf({"Question", rule, "Question 1/2: Which database should I use?", "> 1. SQLite",
                                "  2. PostgreSQL", "↑↓ navigate · enter submit", "? for shortcuts"}));
  EXPECT_EQ(question->detectedRequest(RiskAssessor::standard()),
            (DetectedRequest{DetectedRequestCase::choice{"Which database should I use?",
                                                         {option(1, "SQLite"), option(2, "PostgreSQL")}}}));

  auto requestOf = [](AgyScreen::Panel read) {
    return AgyScreen{std::move(read), false, std::nullopt, std::nullopt}.detectedRequest(
        RiskAssessor::standard());
  };
  const auto noCommand = requestOf({"Permission",
                                    "Allow?",
                                    std::nullopt,
                                    std::nullopt,
                                    {{1, "Yes!", false, false}, {2, "No, and tell", false, false}}});
  EXPECT_EQ(std::get<DetectedRequestCase::approval>(*noCommand).request.action,
            ProposedAction{ProposedActionCase::other{"Allow?"}});
  EXPECT_TRUE(std::holds_alternative<DetectedRequestCase::choice>(
      *requestOf({"Permission",
                  "Allow?",
                  std::nullopt,
                  std::nullopt,
                  {{1, "Yes please", false, false}, {2, "Nope", false, false}}})));
  EXPECT_EQ(requestOf({"Question",
                       "Pick?",
                       std::nullopt,
                       std::nullopt,
                       {{1, "a.txt", true, true}, {2, "b.txt", true, false}}}),
            (DetectedRequest{
                DetectedRequestCase::choice{"Pick?", {option(1, "[x] a.txt"), option(2, "[ ] b.txt")}}}));

  // An Agy screen that waits for nothing is final, a yes/no below it notwithstanding.
  EXPECT_EQ(RequestDetector{}.detect(inputBox({"  All done.", "Delete it? (y/n)"})), std::nullopt);
}

TEST(AgyScreen, PanelLines) {
  auto panel = [](Strings lines) { return AgyScreen::panelOf("Question", lines); };
  EXPECT_EQ(panel({"Requesting permission for:", "  ⋯ 3 more", "  rm x", "", "Go?", "> 1. Yes", "  2. No"})
                ->command,
            "rm x");
  const auto files =
      panel({"Question 2/3: Which files", "should I delete?", "", "> 1. [x] a.txt", "  2. [ ] b.txt"});
  EXPECT_EQ(files->heading, "Which files should I delete?");
  EXPECT_EQ(files->items,
            (std::vector<AgyScreen::Item>{{1, "a.txt", true, true}, {2, "b.txt", true, false}}));
  EXPECT_EQ(AgyScreen::item("> 1. [X] a.txt"), (AgyScreen::ItemLine{1, "a.txt", "[X]"}));
  EXPECT_EQ(AgyScreen::item("> 1. [*] a.txt"), (AgyScreen::ItemLine{1, "[*] a.txt", std::nullopt}));
  EXPECT_EQ(AgyScreen::item("> 1. [x]"), (AgyScreen::ItemLine{1, "[x]", std::nullopt}));
  EXPECT_EQ(AgyScreen::item("    1. Yes"), std::nullopt);
  EXPECT_EQ(AgyScreen::item("  100. Yes"), std::nullopt);
  EXPECT_EQ(panel({"Which?", "  1. Use the", "     existing file", "  2. No"})->items.front().title,
            "Use the existing file");
  EXPECT_EQ(panel({"Which?", "  1. A", "  2. B", "", "  3. Other"})->items.size(), 2u);
  EXPECT_EQ(panel({"Which?", "  1. A"}), std::nullopt);
  EXPECT_EQ(panel({"Pick one", "  1. A", "  2. B"}), std::nullopt);
  const auto described = panel({"The tool wants to edit:", "  src/main.c", "Press enter to confirm",
                                "Update the table layout", "Edit this file?", "> 1. Yes", "  2. No"});
  EXPECT_EQ(described->heading, "Edit this file?");
  EXPECT_EQ(described->body, (Strings{"The tool wants to edit:", "  src/main.c"}));
  EXPECT_EQ(AgyScreen::dedent({"    a", "      b"}), (Strings{"a", "  b"}));
  EXPECT_EQ(panel({"Requesting permission for:", "  rm -rf build", "Do you want to proceed?", "> 1. Yes",
                   "  2. No"}),
            std::nullopt);
}

TEST(AgyScreen, QuestionOfTheLastParagraph) {
  auto asked = [](std::string paragraph) {
    return AgyScreen{std::nullopt, false, std::move(paragraph), std::nullopt}.detectedRequest(
        RiskAssessor::standard());
  };
  auto input = [](std::string text) {
    return DetectedRequest{DetectedRequestCase::input{SessionWordingCase::tool{std::move(text)}}};
  };
  EXPECT_EQ(asked("What about this? Or that?"), input("Or that?"));
  EXPECT_EQ(asked("Version 1.2 is out, update?"), input("Version 1.2 is out, update?"));
  EXPECT_EQ(asked("All done."), std::nullopt);
  EXPECT_EQ(
      (AgyScreen{std::nullopt, true, std::nullopt, std::nullopt}.detectedRequest(RiskAssessor::standard())),
      std::nullopt);
}

TEST(GrokPanel, BorderedPanels) {
  const auto screen = test::screenFixture("grok-bordered-permission.txt");
  const auto permission = GrokPanel::read(screen);
  ASSERT_TRUE(permission);
  EXPECT_EQ(*permission, (GrokPanel{"Run this command?",
                                    true,
                                    "rm -rf build",
                                    std::nullopt,
                                    {{"1", "Yes", std::nullopt, true, false, false},
                                     {"2", "Yes, and don't ask again", std::nullopt, false, false, false},
                                     {"3", "No", std::nullopt, false, false, false}}}));
  const auto request = RequestDetector{}.detect(screen);
  const auto& approval = std::get<DetectedRequestCase::approval>(*request).request;
  EXPECT_EQ(approval.replies, (ApprovalReplies{"1", "3"}));
  EXPECT_EQ(approval.risk, ApprovalRisk::high);
  EXPECT_EQ(approval.options,
            (std::vector{option(1, "Yes"), option(2, "Yes, and don't ask again"), option(3, "No")}));

  const Strings choiceRows = {"┃ Which database?", "┃   1 (●) SQLite  embedded, no server",
                              "┃       good for tests", "┃   2 (○) PostgreSQL", "┃   a (○) ❯ type here"};
  auto withHint = choiceRows;
  withHint.push_back("");
  withHint.push_back("enter:submit");
  const auto choice = GrokPanel::read(screenOf(withHint));
  ASSERT_TRUE(choice);
  EXPECT_FALSE(choice->isPermission);
  EXPECT_EQ(choice->items.front().detail, "embedded, no server good for tests");
  EXPECT_EQ(choice->detectedRequest(RiskAssessor::standard()),
            (DetectedRequest{DetectedRequestCase::choice{
                "Which database?",
                {option(1, "SQLite", "embedded, no server good for tests"), option(2, "PostgreSQL"),
                 option(3, "Type your answer here", std::nullopt, "a")}}}));
  auto otherText = choiceRows;
  otherText.push_back("  some other text");
  EXPECT_EQ(GrokPanel::read(screenOf(otherText)), std::nullopt);
  EXPECT_EQ(GrokPanel::read(screenOf(choiceRows)), std::nullopt);

  const auto skipped = GrokPanel::read(screenOf(
      {"┃ plain", "┃ › Pick?", "┃ between", "┃   1 (○) A", "┃       more", "┃   (○) Other", "┃       hidden",
       "┃   2 (○) B", "┃       to navigate", "┃   also not", "┃   3 [x] C", "enter:submit"}));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->heading, "Pick?");
  EXPECT_EQ(skipped->items[0].detail, "more");
  EXPECT_EQ(skipped->items[1].detail, std::nullopt);
  EXPECT_TRUE(skipped->items[2].isCheckbox && skipped->items[2].isChecked);
  EXPECT_EQ(GrokPanel::read(screenOf({"┃ ›", "┃   1 (○) A", "┃   2 (○) B", "enter:submit"})), std::nullopt);
  EXPECT_EQ(GrokPanel::read(screenOf({"┃ Pick?", "┃   1 (○) A", "enter:submit"})), std::nullopt);
  EXPECT_EQ(
      GrokPanel::read(screenOf({"┃ two", "┃ lines", "┃   1 (○) A", "┃   2 (○) B", "enter:submit"}))->heading,
      "two lines");
}

TEST(GrokPanel, PromptForm) {
  const auto screen = test::screenFixture("grok-prompt-form.txt");
  const auto prompt = GrokPanel::read(screen);
  ASSERT_TRUE(prompt);
  EXPECT_EQ(*prompt, (GrokPanel{"Allow editing notes.txt?",
                                true,
                                std::nullopt,
                                "Edit file",
                                {{"y", "Yes, allow this time", std::nullopt, false, false, false},
                                 {"n", "No", std::nullopt, false, false, false}}}));
  EXPECT_EQ(RequestDetector{}.detect(screen), (DetectedRequest{DetectedRequestCase::approval{DetectedApproval{
                                                  ProposedActionCase::other{"Allow editing notes.txt?"},
                                                  "Allow editing notes.txt?",
                                                  ApprovalRisk::high,
                                                  DetectionConfidence::heuristic,
                                                  {"y", "n"},
                                                  {},
                                                  std::nullopt}}}));
  EXPECT_TRUE(GrokPanel::read(screenOf({"x", "Allow it?", "Yes   y", "No   n"})));
  EXPECT_FALSE(GrokPanel::read(screenOf({"Allow it?", "Yes   y", "No   n"})));
  EXPECT_FALSE(GrokPanel::read(screenOf({"x", "Allow it", "Yes   y", "No   n"})));
  EXPECT_FALSE(GrokPanel::read(screenOf({"x", "Allow it?", "Yes   y", "Cancel   n"})));
}

TEST(GrokPanel, RequestMapping) {
  auto items = [](std::vector<std::pair<std::string, std::string>> keyed) {
    std::vector<GrokPanel::Item> out;
    for (auto& [key, title] : keyed) out.push_back({key, title, std::nullopt, false, false, false});
    return out;
  };
  const auto later =
      GrokPanel{"Go?", true, std::nullopt, std::nullopt, items({{"1", "Allow"}, {"2", "Later"}})};
  EXPECT_TRUE(
      std::holds_alternative<DetectedRequestCase::choice>(later.detectedRequest(RiskAssessor::standard())));
  const auto rejectAll =
      GrokPanel{"Go?", true, std::nullopt, std::nullopt, items({{"1", "Yes"}, {"2", "Reject all"}})};
  EXPECT_EQ(std::get<DetectedRequestCase::approval>(rejectAll.detectedRequest(RiskAssessor::standard()))
                .request.replies,
            (ApprovalReplies{"1", "2"}));
  const auto notPermission =
      GrokPanel{"Go?", false, "rm -rf /", std::nullopt, items({{"1", "Yes"}, {"2", "No"}})};
  EXPECT_TRUE(std::holds_alternative<DetectedRequestCase::choice>(
      notPermission.detectedRequest(RiskAssessor::standard())));
  const auto keyed = GrokPanel{"Pick?", false, std::nullopt, std::nullopt,
                               items({{"2", "a"}, {"5", "b"}, {"b", "c"}, {"c", "d"}})};
  EXPECT_EQ(keyed.detectedRequest(RiskAssessor::standard()),
            (DetectedRequest{DetectedRequestCase::choice{
                "Pick?",
                {option(2, "a"), option(5, "b"), option(6, "c", std::nullopt, "b"),
                 option(7, "d", std::nullopt, "c")}}}));
}

}  // namespace
}  // namespace qv::domain
