// The request detector over hand-made screens: numbered options, buttons, bar boxes, pointer lists,
// yes/no prompts, questions and input prompts, and the subagent that asks.
#include <gtest/gtest.h>

#include "domain/RequestDetector.h"

namespace qv::domain {
namespace {

using namespace DetectedRequestCase;

std::string screenOf(std::initializer_list<std::string_view> rows) {
  std::string text;
  for (auto row : rows) text += std::string(row) + "\n";
  return text;
}

std::optional<DetectedRequest> detect(std::initializer_list<std::string_view> rows) {
  return RequestDetector{}.detect(screenOf(rows));
}

DetectedApproval approvalOf(const std::optional<DetectedRequest>& request) {
  EXPECT_TRUE(request && std::holds_alternative<approval>(*request));
  if (!request || !std::holds_alternative<approval>(*request)) return {};
  return std::get<approval>(*request).request;
}

DetectedOption option(std::int64_t number, std::string text,
                      std::optional<std::string> detail = std::nullopt) {
  return DetectedOption{number, std::move(text), std::move(detail), std::nullopt, std::nullopt};
}

std::string commandOf(const ProposedAction& action) {
  if (const auto* run = std::get_if<ProposedActionCase::runCommand>(&action)) return run->command;
  return "(not a command)";
}

TEST(RequestDetector, NumberedApprovalsAndChoices) {
  const auto run = approvalOf(detect({"Run this command?", "  $ rm -rf build", "❯ 1. Yes", "  2. No"}));
  EXPECT_EQ(run.description, "Run this command?");
  EXPECT_EQ(commandOf(run.action), "rm -rf build");
  EXPECT_EQ(run.risk, ApprovalRisk::high);
  EXPECT_EQ(run.replies, (ApprovalReplies{"1", "2"}));
  EXPECT_EQ(run.options, (std::vector{option(1, "Yes"), option(2, "No")}));
  EXPECT_EQ(run.confidence, DetectionConfidence::heuristic);
  EXPECT_EQ(run.origin, std::nullopt);

  const auto proceed =
      approvalOf(detect({"Do you want to proceed?", "❯ 1. Yes", "  2. Yes, and don't ask again",
                         "  3. No, and tell me what to do differently (esc)"}));
  EXPECT_EQ(proceed.replies, (ApprovalReplies{"1", "3"}));
  EXPECT_EQ(proceed.action, ProposedAction{ProposedActionCase::other{"Do you want to proceed?"}});
  EXPECT_EQ(proceed.risk, ApprovalRisk::high);

  EXPECT_EQ(detect({"Which database should I use?", "❯ 1. SQLite", "  2. PostgreSQL"}),
            (DetectedRequest{
                choice{"Which database should I use?", {option(1, "SQLite"), option(2, "PostgreSQL")}}}));
  EXPECT_EQ(detect({"Pick one", "1. A", "2. B"}), std::nullopt);
  EXPECT_EQ(detect({"Which?", "1. A", "1. B"}), std::nullopt);
  // A list in the tool's past output, with text below it, is no question.
  const auto past = RequestDetector::screenLines(
      screenOf({"Which one?", "❯ 1. A", "  2. B", "I went with the first one."}));
  EXPECT_EQ(RequestDetector{}.readNumberedOptions(past, {}, false), std::nullopt);
}

TEST(RequestDetector, LooseLinesBetweenOptions) {
  const auto three =
      approvalOf(detect({"Proceed?", "1. Yes", "first note", "second note", "third note", "2. No"}));
  EXPECT_EQ(three.options.front(), option(1, "Yes", "first note second note third note"));
  EXPECT_EQ(detect({"Proceed?", "1. Yes", "a note", "b note", "c note", "d note", "2. No"}), std::nullopt);
}

TEST(RequestDetector, HiddenQuestionsNavigationColumnsAndPreviews) {
  EXPECT_EQ(detect({"[… 12 lines]", "1. Yes", "2. No"}),
            (DetectedRequest{choice{"", {option(1, "Yes"), option(2, "No")}}}));
  EXPECT_EQ(detect({"   1. One", "   2. Two", "↑/↓ to navigate · enter to select"}),
            (DetectedRequest{choice{"", {option(1, "One"), option(2, "Two")}}}));
  EXPECT_EQ(detect({"Which mode?", "❯ 1. Fast  uses the cache", "           and the index", "  2. Slow"}),
            (DetectedRequest{choice{
                "Which mode?", {option(1, "Fast", "uses the cache and the index"), option(2, "Slow")}}}));

  // A frame line of glyphs alone is blank to the detector, so the box shows from its captioned top on.
  const auto preview = detect({"Which layout?", "❯ 1. Grid", "  2. List", "   ┌─ Preview ─┐",
                               "   │ a  b      │", "   └───────────┘"});
  ASSERT_TRUE(preview && std::holds_alternative<choice>(*preview));
  const auto& options = std::get<choice>(*preview).options;
  EXPECT_EQ(options.at(0).preview, "a  b");
  EXPECT_EQ(options.at(1).preview, std::nullopt);
}

// A numbered list whose own hints say the arrow keys move its highlight and Return picks takes no typed
// number: approving moves the highlight from the pointed option (else the top one) and picks, each key a
// step of its own; rejecting is the cancel key the hints name, so no lost or merged arrow key can leave
// Return on an approving option. Without a named cancel key the list is offered to no one.
TEST(RequestDetector, ListsAnsweredByMovingTheirHighlight) {
  const std::string_view question = "Do you want to proceed?";
  const std::string_view hints = "↑↓ navigate • Enter select • Esc cancel";
  const ApprovalReplies fromTop{"\r" + std::string(ApprovalReplies::stepSeparator),
                                "\x1b" + std::string(ApprovalReplies::stepSeparator)};
  EXPECT_EQ(approvalOf(detect({question, "   1. Yes", "   2. Yes, always", "   3. No", hints})).replies, fromTop);
  EXPECT_EQ(approvalOf(detect({question, "  ❯ 1. Yes", "    2. No", "↑/↓ to navigate · enter to select · esc to cancel"}))
                .replies,
            fromTop);
  // The pointer on the third option: up twice, then Return.
  EXPECT_EQ(ApprovalReplies::steps(
                approvalOf(detect({question, "    1. Yes", "    2. Maybe", "  ❯ 3. No", hints})).replies.approve),
            (std::vector<std::string>{"\x1b[A", "\x1b[A", "\r"}));
  EXPECT_EQ(ApprovalReplies::steps(
                approvalOf(detect({question, "    1. No", "  ❯ 2. Yes", hints})).replies.approve),
            (std::vector<std::string>{"\r"}));
  EXPECT_EQ(ApprovalReplies::steps(
                approvalOf(detect({question, "  ❯ 1. No", "    2. Later", "    3. Yes", hints})).replies.approve),
            (std::vector<std::string>{"\x1b[B", "\x1b[B", "\r"}));

  // No cancel key named (Esc goes back), or it is no hint of this list: not offered.
  EXPECT_EQ(detect({question, "   1. Yes", "   2. No", "↑↓ navigate • Enter select"}), std::nullopt);
  EXPECT_EQ(detect({question, "   1. Yes", "   2. No", "↑↓ navigate • Enter select • Esc go back"}), std::nullopt);
  // Hints that do not say the arrow keys move, or that Return picks, leave the typed numbers.
  for (const auto other : {"tab to amend · esc to cancel", "Press enter to confirm or esc to cancel",
                           "Tab to navigate • Enter select • Esc cancel", "↑↓ navigate • Esc cancel"})
    EXPECT_EQ(approvalOf(detect({question, "❯ 1. Yes", "  2. No", other})).replies, (ApprovalReplies{"1", "2"}))
        << other;
  // A choice among options that neither approve nor reject is unchanged.
  EXPECT_TRUE(std::holds_alternative<choice>(*detect({"Which one?", "❯ 1. Grid", "  2. List", hints})));
}

TEST(RequestDetector, ButtonRowsBarBoxesAndPointerLists) {
  const auto buttons =
      approvalOf(detect({"⚠ Permission required", "Run: rm -rf dist", "Allow   Always allow   Deny"}));
  EXPECT_EQ(buttons.description, "Permission required");
  EXPECT_EQ(commandOf(buttons.action), "rm -rf dist");
  EXPECT_EQ(buttons.replies, (ApprovalReplies{"", "\x1b[C\x1b[C"}));
  EXPECT_EQ(detect({"Run: rm -rf dist", "Allow   Always allow   Deny"}), std::nullopt);

  const auto bar =
      approvalOf(detect({"┃ △ Permission required", "┃ $ npm publish", "┃ enter: allow · esc: reject"}));
  EXPECT_EQ(bar.description, "Permission required");
  EXPECT_EQ(commandOf(bar.action), "npm publish");
  EXPECT_EQ(bar.replies, (ApprovalReplies{"", "\x1b[C\x1b[C"}));

  const auto pointer = approvalOf(detect({"Allow this edit?", "❯ Yes", "  No"}));
  EXPECT_EQ(pointer.description, "Allow this edit?");
  EXPECT_EQ(pointer.risk, ApprovalRisk::high);
  EXPECT_EQ(pointer.replies, (ApprovalReplies{"", "\x1b[B"}));
  EXPECT_EQ(approvalOf(detect({"Allow this edit?", "  Yes", "❯ No"})).replies,
            (ApprovalReplies{"\x1b[A", ""}));
  EXPECT_FALSE(
      RequestDetector{}.readPointerChoice(RequestDetector::screenLines("Allow this edit?\n❯ Yes\n   No\n")));
  EXPECT_FALSE(
      RequestDetector{}.readPointerChoice(RequestDetector::screenLines("Allow this edit\n❯ Yes\n  No\n")));
}

TEST(RequestDetector, YesNoQuestionsAndInputPrompts) {
  const auto branch = approvalOf(detect({"Delete the old branch? (y/N)"}));
  EXPECT_EQ(branch.description, "Delete the old branch?");
  EXPECT_EQ(branch.replies, (ApprovalReplies{"y", "n"}));
  EXPECT_EQ(branch.risk, ApprovalRisk::high);
  EXPECT_EQ(approvalOf(detect({"Proceed (y / n)"})).description, "Proceed (y / n)");
  EXPECT_EQ(approvalOf(detect({"Continue? (Y/N)"})).description, "Continue? (Y/N)");
  EXPECT_EQ(approvalOf(detect({"Overwrite config.json? [y/N]"})).description, "Overwrite config.json?");
  EXPECT_EQ(approvalOf(detect({"Which file?", "(y/n)"})).description, "Which file?");

  auto input = [](std::string text) {
    return DetectedRequest{DetectedRequestCase::input{SessionWordingCase::tool{std::move(text)}}};
  };
  EXPECT_EQ(detect({"Proceed y/n"}), std::nullopt);
  EXPECT_EQ(detect({"What should the branch be called?"}), input("What should the branch be called?"));
  // "Enter" is a key-hint word, so a whole screen loses this line with its footer; the reader itself takes
  // it.
  const RequestDetector detector;
  EXPECT_EQ(detector.readLastLine(RequestDetector::screenLines("Enter a name:")), input("Enter a name:"));
  EXPECT_EQ(detector.readLastLine(RequestDetector::screenLines("A:")), std::nullopt);
  EXPECT_EQ(detect({"mac ~ %"}), input("mac ~ %"));
  EXPECT_EQ(detect({"What next?", "> add tests"}), input("What next?"));
  EXPECT_EQ(
      detector.readInputPrompt(RequestDetector::screenLines("> add tests\n⏺ I'll add the tests now.")),
      std::nullopt);
  EXPECT_EQ(detector.readInputPrompt(RequestDetector::screenLines("> add tests\n● Reading 3 files · 2s")),
            input("add tests"));
}

TEST(RequestDetector, NamesTheAskingSubagent) {
  const auto buttons = std::string("⚠ Permission required\nRun: rm -rf dist\nAllow   Always allow   Deny\n");
  EXPECT_EQ(approvalOf(RequestDetector{}.detect(buttons + "Thread: refactor-auth")).origin, "refactor-auth");
  EXPECT_EQ(approvalOf(RequestDetector{}.detect("Thread: refactor-auth\n· from the tester agent\n" + buttons))
                .origin,
            "tester");
  EXPECT_EQ(approvalOf(RequestDetector{}.detect("· from the tester agent\nThread: refactor-auth\n" + buttons))
                .origin,
            "refactor-auth");
  // Only the bottom 40 rows are looked at, blank ones included.
  const auto asked = std::string("Thread: far-away\nRun this command?\n  $ ls\n❯ 1. Yes\n  2. No\n");
  EXPECT_EQ(approvalOf(RequestDetector{}.detect(asked + std::string(34, '\n'))).origin, "far-away");
  EXPECT_EQ(approvalOf(RequestDetector{}.detect(asked + std::string(35, '\n'))).origin, std::nullopt);
  EXPECT_EQ(detect({"Which one?", "❯ 1. A", "  2. B", "Thread: x · esc to cancel"}),
            (DetectedRequest{choice{"Which one?", {option(1, "A"), option(2, "B")}}}));
}

TEST(RequestDetector, ScreensThatWaitForNothing) {
  EXPECT_EQ(detect({}), std::nullopt);
  EXPECT_EQ(detect({"   ", "╭──────╮", "╰──────╯"}), std::nullopt);
  EXPECT_EQ(detect({"dev@devbox:~$ cat todo.txt", "1. buy milk", "2. fix the build", "dev@devbox:~$ make",
                    "gcc -c main.c", "main.c:3:1: error: expected ';'"}),
            std::nullopt);
}

TEST(RequestDetectorLines, ScreenLinesAndLineTests) {
  const auto lines = RequestDetector::screenLines("Compiling…      10:42 AM\n   10:42\n\nnext\nafter\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].clean, "Compiling…");
  EXPECT_EQ(lines[1].clean, "10:42");
  EXPECT_TRUE(lines[2].blankAbove);
  EXPECT_FALSE(lines[3].blankAbove);
  EXPECT_EQ(lines[0].screenWidth, 24);
  EXPECT_TRUE(RequestDetector::screenLines("  \n│ │\n").empty());

  EXPECT_EQ(RequestDetector::indent("   │ ❯ 2. No"), 7);
  EXPECT_EQ(RequestDetector::indent("──────"), 6);
  const std::vector<std::pair<std::string, bool>> content = {{"⠋ Thinking", false},
                                                             {"│ Do you want to proceed? │", false},
                                                             {"Do you want to proceed?", true},
                                                             {"Esc to cancel · Enter to confirm", false},
                                                             {"ok", false}};
  for (const auto& [line, expected] : content)
    EXPECT_EQ(RequestDetector::isContentLine(line), expected) << line;
  const std::vector<std::pair<std::string, bool>> decor = {{"╰─ src/main.c ─╯", true},
                                                           {"╰──────╯", false},
                                                           {"╭───────╮", true},
                                                           {"Worked for 1m 5s", false},
                                                           {"Worked for 65s", true}};
  for (const auto& [line, expected] : decor) EXPECT_EQ(RequestDetector::isDecorLine(line), expected) << line;
  const std::vector<std::pair<std::string, bool>> status = {
      {"Thinking · 12s", true}, {"Thinking · 12.5s", false}, {"Esc·cancel", false}, {"Esc · cancel", true}};
  for (const auto& [line, expected] : status)
    EXPECT_EQ(RequestDetector::isDotStatusLine(line), expected) << line;
  EXPECT_EQ(RequestDetector::dropWarningMarks("⚠ ! Always allow"), "Always allow");
  EXPECT_EQ(RequestDetector::dropBullet("⏺ Done."), "Done.");
  EXPECT_EQ(RequestDetector::dropBullet("  ⏺ Done."), "  ⏺ Done.");
  EXPECT_TRUE(RequestDetector::approves("Yes, and don't ask again"));
  EXPECT_TRUE(RequestDetector::rejects("1. No"));
  EXPECT_FALSE(RequestDetector::approves("Always") || RequestDetector::rejects("Always"));
}

TEST(RequestDetectorLines, OptionLines) {
  using Parsed = std::optional<RequestDetector::NumberedOption>;
  const std::vector<std::pair<std::string, Parsed>> cases = {
      {"❯ 1. Yes", RequestDetector::NumberedOption{1, "Yes"}},
      {"2) No", RequestDetector::NumberedOption{2, "No"}},
      {"  2) No", std::nullopt},
      {"3: Skip", RequestDetector::NumberedOption{3, "Skip"}},
      {"[x] 4. Tests", RequestDetector::NumberedOption{4, "[x] Tests"}},
      {"☐ 5. Docs", RequestDetector::NumberedOption{5, "☐ Docs"}},
      {"❯  [ ] 2. Lint", RequestDetector::NumberedOption{2, "[ ] Lint"}},
      {"1. Yes  │ preview", RequestDetector::NumberedOption{1, "Yes"}},
      {"1. a│b", RequestDetector::NumberedOption{1, "a│b"}},
      {"10.", std::nullopt},
      {"v2. beta", std::nullopt},
      {"1.2 seconds", std::nullopt},
      {"12", std::nullopt},
      {"½. half", std::nullopt},
      {"99999999999999999999. big", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(RequestDetector::numberedOption(text), expected) << text;
  EXPECT_EQ(RequestDetector::selectedOptionNumber("  1. Yes\n│ ❯ 2. No"), 2);
  EXPECT_EQ(RequestDetector::selectedOptionNumber("❯ Done"), std::nullopt);
  EXPECT_EQ(RequestDetector::inlineChoices("Yes   No   Always allow"),
            (std::vector<std::string>{"Yes", "No", "Always allow"}));
  EXPECT_EQ(RequestDetector::inlineChoices("Yes  No."), std::nullopt);
  const auto lines =
      RequestDetector::screenLines("  1. Fast  uses the cache\n           and the index\n  2. Slow\n");
  const auto details = RequestDetector::detailLines(0, lines);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].clean, "and the index");
}

TEST(RequestDetectorText, FooterParagraphsAndBoxes) {
  const auto footer = RequestDetector::dropFooter(
      RequestDetector::screenLines("Proceed?\n❯ 1. Yes\n  2. No\nEsc to cancel\n"));
  EXPECT_EQ(footer.size(), 3u);
  EXPECT_EQ(RequestDetector::dropFooter(RequestDetector::screenLines("Done\nThinking · 3s\n")).size(), 1u);
  EXPECT_EQ(
      RequestDetector::dropFooter(RequestDetector::screenLines("Done\n⏵⏵ accept edits on\n")).size(), 2u);
  EXPECT_EQ(RequestDetector::dropFooter(
                RequestDetector::screenLines("1. Fast  uses the cache\n         press enter to pick\n"))
                .size(),
            2u);

  const auto wrapped =
      RequestDetector::screenLines("/very/long/path/that/wraps/at/the/edge/\nof/the/screen.txt\n");
  EXPECT_EQ(RequestDetector::joinLines(wrapped, 39),
            "/very/long/path/that/wraps/at/the/edge/of/the/screen.txt");
  EXPECT_EQ(RequestDetector::joinLines(RequestDetector::screenLines("a b\nc\n"), 3), "a b c");

  const auto three = RequestDetector::screenLines(
      "⏺ Which of the three failing tests\nshould I fix first, the parser\none or the cache one?\n");
  EXPECT_EQ(RequestDetector::paragraph(2, three),
            "Which of the three failing tests should I fix first, the parser one or the cache one?");
  const auto gap = RequestDetector::screenLines(
      "⏺ Which of the three failing tests\nshould I fix first, the parser\n\none or the cache one?\n");
  EXPECT_EQ(RequestDetector::paragraph(2, gap), "one or the cache one?");
  const auto capital = RequestDetector::screenLines(
      "⏺ Which of the three failing tests\nShould I fix first, the parser\none or the cache one?\n");
  EXPECT_EQ(RequestDetector::paragraph(2, capital), "Should I fix first, the parser one or the cache one?");
  const auto done = RequestDetector::screenLines("Done.\nwhat now\nshould we do?\n");
  EXPECT_EQ(RequestDetector::paragraph(2, done), "what now should we do?");

  const auto named = RequestDetector::screenLines("What should I name the branch?\n> \n");
  EXPECT_EQ(RequestDetector::subject(1, named), "What should I name the branch?");
  EXPECT_EQ(RequestDetector::subject(2, RequestDetector::screenLines("Model: opus\nEsc to cancel\n> x\n")),
            std::nullopt);

  EXPECT_EQ(RequestDetector::boxedText({"  ┌──────┐", "  │ +a   │", "  │ -b   │", "  └──────┘"}),
            "+a\n-b\n└──────┘");
}

TEST(RequestDetectorText, ProposedActions) {
  const std::vector<std::string> block = {"Bash command", "╌╌╌╌╌╌╌╌╌╌", "  npm install",
                                          "  --save-dev", "╌╌╌╌╌╌╌╌╌╌", "Do you want to proceed?"};
  EXPECT_EQ(RequestDetector::proposedAction(block, "Do you want to proceed?"),
            ProposedAction{ProposedActionCase::runCommand{"npm install --save-dev"}});
  EXPECT_EQ(RequestDetector::bashCommandBlock({"Bash command", "╌╌╌╌╌╌╌", "ls", "╌╌╌╌╌╌╌"}), std::nullopt);
  EXPECT_EQ(RequestDetector::bashCommandBlock(
                {"Bash command", "1", "2", "3", "4", "5", "6", "╌╌╌╌╌╌╌╌", "ls", "╌╌╌╌╌╌╌╌"}),
            std::nullopt);

  const std::vector<std::pair<std::string, std::optional<std::string>>> lines = {
      {"⎿  $ git push", "git push"},
      {"$ ", std::nullopt},
      {"Shell(ls -la)", "ls -la"},
      {"Read(README.md)", std::nullopt},
      {"? Shell git status  1 of 2", "git status"},
      {"? Shell npm test ←", "npm test"},
      {"? Shell ls  1 of 2 ←", "ls  1 of 2"},
      {"Command: make test", "make test"},
      {"Please run: make", std::nullopt},
      {"RUN: make", "make"},
  };
  for (const auto& [line, expected] : lines) EXPECT_EQ(RequestDetector::command(line), expected) << line;
  EXPECT_EQ(RequestDetector::proposedAction({"$ a", "$ b"}, "Go?"),
            ProposedAction{ProposedActionCase::runCommand{"b"}});
  EXPECT_EQ(RequestDetector::proposedAction({"$ a"}, "$ c"),
            ProposedAction{ProposedActionCase::runCommand{"c"}});
}

}  // namespace
}  // namespace qv::domain
