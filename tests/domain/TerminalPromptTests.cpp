// The terminal prompt reader over saved screens and hand-made ones, and the answer helpers of prompts.
#include <gtest/gtest.h>

#include "domain/TerminalPrompt.h"
#include "ScreenFixture.h"

namespace qv::domain {
namespace {

std::string screen(const std::string& name) { return test::screenFixture(name); }

using Options = std::vector<TerminalPrompt::Option>;
TerminalPrompt::Option option(std::string reply, std::string title) {
  return TerminalPrompt::Option{std::move(reply), std::move(title), std::nullopt, std::nullopt};
}

TEST(TerminalPromptReader, SavedScreens) {
  const TerminalPromptReader reader;
  for (const char* name :
       {"shell-prompt.txt", "shell-line-with-question-mark.txt", "python-repl.txt", "shell-numbered-output.txt",
        "shell-compiler-errors.txt", "pager-less.txt"})
    EXPECT_FALSE(reader.prompt(screen(name))) << name;

  const auto apt = reader.prompt(screen("apt-continue.txt"));
  ASSERT_TRUE(apt);
  // The yes/no marks leave the question; a question with no command in sight is graded high, and no
  // screen line reads as that question alone, so no context is taken.
  EXPECT_EQ(apt->question, "Do you want to continue?");
  EXPECT_EQ(apt->form, TerminalPrompt::Form(TerminalPrompt::Confirmation{"y", "n"}));
  EXPECT_EQ(apt->risk, ApprovalRisk::high);
  EXPECT_TRUE(apt->answerNeedsReturn);
  EXPECT_EQ(apt->subject, std::nullopt);
  EXPECT_TRUE(apt->context.empty());

  for (const char* name : {"overwrite-yes-no.txt", "shell-keygen-overwrite.txt"}) {
    const auto overwrite = reader.prompt(screen(name));
    ASSERT_TRUE(overwrite) << name;
    EXPECT_EQ(overwrite->form, TerminalPrompt::Form(TerminalPrompt::Confirmation{"y", "n"})) << name;
  }

  for (const char* name : {"sudo-password.txt", "git-username.txt"}) {
    const auto input = reader.prompt(screen(name));
    ASSERT_TRUE(input) << name;
    EXPECT_EQ(input->form, TerminalPrompt::Form(TerminalPrompt::Freeform{})) << name;
    EXPECT_TRUE(input->answerNeedsReturn);
    EXPECT_TRUE(input->context.empty());
  }

  // A numbered list with neither a selection pointer nor a question mark is not taken for a question.
  EXPECT_FALSE(reader.prompt(screen("numbered-template-menu.txt")));

  const auto checkboxes = reader.prompt(screen("checkbox-menu.txt"));
  ASSERT_TRUE(checkboxes);
  EXPECT_EQ(checkboxes->question, "Which tools should be added?");
  EXPECT_TRUE(checkboxes->marksSeveral);
  EXPECT_FALSE(checkboxes->answerNeedsReturn);
  EXPECT_EQ(checkboxes->marking, TerminalPrompt::Marking::spaceThenTab);
  EXPECT_EQ(checkboxes->fixedOptions(), (Options{option("1", "Tests"), option("2", "Lint")}));
  EXPECT_EQ(checkboxes->writeInReply(), std::nullopt);  // a numbered "type something" is not typed into
  EXPECT_EQ(checkboxes->context,
            (std::vector<std::string>{"We can add a few tools to the project.", "    Each one adds its own config file."}));
}

TEST(TerminalPromptText, CommandLinesAndInputQuestions) {
  const std::pair<const char*, bool> commandLines[] = {
      {"dev@box:~$ rm -i notes?", true},  // marker after a word, no space before it
      {"It costs $ 5, continue?", true},  // marker after a space
      {"$ which python?", true},
      {"Continue?", false},
      {"Is 5$ enough to ship the feature?", false},
      {"No question here", false},
  };
  for (const auto& [text, expected] : commandLines) EXPECT_EQ(TerminalPromptText::isCommandLine(text), expected) << text;

  const std::pair<const char*, bool> inputs[] = {
      {"Name:", true}, {"  Project name: ", true}, {"Why?", true},
      {"A:", false},   {"?:", false},   {"Go >", false},            {"Proceed", false}, {"user@host:~$ ls?", false},
  };
  for (const auto& [text, expected] : inputs) EXPECT_EQ(TerminalPromptText::isInputQuestion(text), expected) << text;
}

TEST(TerminalPromptReader, ChoiceQuestionsContextAndFooters) {
  const TerminalPromptReader reader;
  std::string above;
  for (int index = 1; index <= 20; ++index) above += "line " + std::to_string(index) + "\n";
  const auto deep = reader.prompt(above + "Pick one?\n1. A\n2. B\n");
  ASSERT_TRUE(deep);
  ASSERT_EQ(deep->context.size(), 14u);
  EXPECT_EQ(deep->context.front(), "line 7");
  EXPECT_EQ(deep->context.back(), "line 20");

  const auto blanks = reader.prompt("far\n\n\n    near one\n      near two\n\nPick one?\n1. A\n2. B\nNext\nenter to select\n");
  ASSERT_TRUE(blanks);
  EXPECT_EQ(blanks->context, (std::vector<std::string>{"near one", "  near two"}));
  EXPECT_EQ(blanks->advance, TerminalPrompt::Advance::nextQuestion);

  const auto twice = reader.prompt("Pick one?\nold answer\nPick one?\n1. A\n2. B\n");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->context, (std::vector<std::string>{"Pick one?", "old answer"}));

  const auto confirm = reader.prompt("Pick one?\n1. A\n2. B\nenter: confirm  esc: back\n");
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->marking, TerminalPrompt::Marking::spaceThenEnter);
  EXPECT_TRUE(confirm->answerNeedsReturn);

  const auto onlySuffix = reader.prompt("(select all that apply)\n❯ 1. [x] A\n  2. B\n");
  ASSERT_TRUE(onlySuffix);
  EXPECT_EQ(onlySuffix->question, "(select all that apply)");
  EXPECT_EQ(onlySuffix->optionCount(), 2);

  const auto emptyMark = reader.prompt("Which?\n1. [ ]\n2. B\n");
  ASSERT_TRUE(emptyMark);
  EXPECT_EQ(emptyMark->fixedOptions().front().title, "[ ]");
  EXPECT_TRUE(emptyMark->marksSeveral);

  EXPECT_FALSE(reader.prompt("dev@box:~$ pick?\n1. A\n2. B\n"));
}

TerminalPrompt choiceOf(Options options, bool answerNeedsReturn = false) {
  TerminalPrompt prompt;
  prompt.question = "Which?";
  prompt.form = TerminalPrompt::Choice{std::move(options)};
  prompt.answerNeedsReturn = answerNeedsReturn;
  return prompt;
}

TEST(TerminalPrompt, WriteInOptions) {
  const auto trailing = choiceOf({option("1", "Red"), option("2", "Blue"), option("3", "Type something."),
                                  option("4", "Chat about this")});
  EXPECT_EQ(trailing.fixedOptions(), (Options{option("1", "Red"), option("2", "Blue")}));
  EXPECT_EQ(trailing.writeInOption(), option("3", "Type something."));
  EXPECT_EQ(trailing.writeInReply(), std::nullopt);
  EXPECT_FALSE(trailing.writeInIsOwnAnswer());

  const auto middle = choiceOf({option("1", "Red"), option("2", "— type something —"), option("3", "Blue")});
  EXPECT_EQ(middle.fixedOptions().size(), 3u);

  EXPECT_EQ(choiceOf({option("1", "Red"), option("7", "Write-in: your colour")}).writeInReply(), std::nullopt);
  EXPECT_EQ(choiceOf({option("1", "Red"), option("7", "write-in")}).writeInReply(), "7");
  EXPECT_EQ(choiceOf({option("a", "Red"), option("o", "Type something")}).writeInReply(), "o");
  const auto own = choiceOf({option("1", "Red"), option("t", "  Type your own answer ")});
  EXPECT_TRUE(own.writeInIsOwnAnswer());

  TerminalPrompt freeform;
  freeform.form = TerminalPrompt::Freeform{};
  EXPECT_EQ(freeform.optionCount(), 0);
  EXPECT_TRUE(freeform.fixedOptions().empty());
  EXPECT_FALSE(freeform.writeInOption());
}

TEST(TerminalPrompt, AnswerBytesJoinKeysAndAddReturnWhenNeeded) {
  const std::string twoKeys("\x1b[B\0\r", 5);
  EXPECT_EQ(choiceOf({}, true).answerBytes(twoKeys), qv::Bytes({0x1B, '[', 'B', '\r', '\r'}));
  EXPECT_EQ(choiceOf({}, false).answerBytes(std::string("2\0\0", 3)), qv::Bytes({'2'}));
  EXPECT_EQ(TerminalPrompt::tabKeyBytes, 9);
}


DetectedRequest approvalOf(ProposedAction action, std::string description, std::vector<DetectedOption> options = {}) {
  return DetectedRequestCase::approval{DetectedApproval{std::move(action), std::move(description), ApprovalRisk::high,
                                                        DetectionConfidence::exact, ApprovalReplies{"y", "n"},
                                                        std::move(options), std::nullopt}};
}

TEST(TerminalPromptReader, ApprovalsSubjectsAndContext) {
  const WorkspaceID workspace{qv::Uuid::random()};
  const std::string screen = "above\nRun this command?\n";
  const struct {
    ProposedAction action;
    std::optional<std::string> subject;
  } subjects[] = {
      {ProposedActionCase::runCommand{"rm -rf build"}, "rm -rf build"},
      {ProposedActionCase::deleteFile{WorkspacePath{workspace, {}}}, "."},
      {ProposedActionCase::writeFile{WorkspacePath{workspace, {"src", "a.c"}}}, "src/a.c"},
      {ProposedActionCase::other{"fetch"}, std::nullopt},
  };
  for (const auto& row : subjects) {
    const auto prompt = TerminalPromptReader::prompt(screen, approvalOf(row.action, "Run this command?"));
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->subject, row.subject);
    EXPECT_EQ(prompt->risk, ApprovalRisk::high);
    EXPECT_EQ(prompt->confidence, DetectionConfidence::exact);
    EXPECT_EQ(prompt->form, TerminalPrompt::Form(TerminalPrompt::Confirmation{"y", "n"}));
    EXPECT_TRUE(prompt->answerNeedsReturn);
    EXPECT_EQ(prompt->context, std::vector<std::string>{"above"});
  }

  const auto command = ProposedActionCase::runCommand{"make"};
  // A row of buttons right under the question: empty context, no fallback to the lines above.
  const auto buttons = TerminalPromptReader::prompt("above\nRun make?\n  Yes  No  \n", approvalOf(command, "Run make?"));
  ASSERT_TRUE(buttons);
  EXPECT_TRUE(buttons->context.empty());
  const auto described =
      TerminalPromptReader::prompt("above\nRun make?\nmake all\n\n  Allow  Deny  \n", approvalOf(command, "Run make?"));
  EXPECT_EQ(described->context, std::vector<std::string>{"make all"});
  const auto numbered = TerminalPromptReader::prompt("above\nRun make?\n  make -j8\n1. Yes\n2. No\n",
                                                     approvalOf(command, "Run make?",
                                                                {DetectedOption{1, "[x] Yes", std::nullopt, std::nullopt, std::nullopt},
                                                                 DetectedOption{2, "No", std::nullopt, std::nullopt, "n"}}));
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->context, std::vector<std::string>{"make -j8"});
  EXPECT_EQ(numbered->form, TerminalPrompt::Form(TerminalPrompt::Choice{{option("1", "Yes"), option("n", "No")}}));
  EXPECT_FALSE(numbered->marksSeveral);

  EXPECT_FALSE(TerminalPromptReader::prompt("x", approvalOf(command, "dev@box:~$ make?")));
  EXPECT_FALSE(TerminalPromptReader::prompt(
      "Name?", DetectedRequestCase::input{SessionWordingCase::product{ProductNoticeCase::toolAwaitsAnswer{}}}));
}

}  // namespace
}  // namespace qv::domain
