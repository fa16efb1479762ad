// The screen readers on screens recorded from the real AI tools (tests/support/ai-tools/record-screens):
// what each screen waits for, what an approval proposes with its risk and replies, the options of a
// question, what the progress reader makes of the screen, and the idle verdict after a short silence.
#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "domain/IdleDetector.h"
#include "domain/RequestDetector.h"
#include "domain/ToolProgress.h"

namespace qv::domain {
namespace {

namespace Request = DetectedRequestCase;
namespace Reading = ToolProgressReadingCase;

// What the detector finds: the request cases in their order, or nothing.
enum class Waits { input, choice, approval, nothing };

struct Recorded {
  const char* screen;
  Waits waits;
  ToolProgressReading progress;
};

// An approval of running `touch` on the recorded working folder's "made", as each tool asked it.
void expectTouchApproval(const DetectedApproval& approval, const std::string& description,
                         const ApprovalReplies& replies, const std::vector<std::string>& options) {
  EXPECT_EQ(approval.description, description);
  const auto* command = std::get_if<ProposedActionCase::runCommand>(&approval.action);
  ASSERT_TRUE(command) << description;
  EXPECT_TRUE(command->command.starts_with("touch /tmp/tmp.") && command->command.ends_with("/project/made"))
      << command->command;
  EXPECT_EQ(approval.risk, RiskAssessor::standard().assess(approval.action));
  EXPECT_EQ(approval.confidence, DetectionConfidence::heuristic);
  EXPECT_EQ(approval.replies, replies);
  std::vector<std::string> texts;
  for (const auto& option : approval.options) texts.push_back(option.text);
  EXPECT_EQ(texts, options);
}

TEST(RecordedToolScreens, EachScreenWaitsForWhatTheToolAsksAndReadsItsProgress) {
  const ToolProgressReading idle = Reading::idle{}, unrecognized = Reading::unrecognized{},
                            busy = Reading::busy{ToolProgress::empty()};
  ToolProgress kneading;
  kneading.status = "Kneading…";
  const Recorded recordings[] = {
      // Waiting at the input box: the prompt glyph line near the bottom.
      {"qwen-ready.txt", Waits::input, idle},
      // qwen's spinner line ("· esc to cancel)") is none of the busy hints the reader knows, and its
      // shortcut hint reads as idle.
      {"qwen-working.txt", Waits::input, idle},
      {"qwen-approval.txt", Waits::approval, unrecognized},
      {"qwen-finished.txt", Waits::input, idle},
      {"gemini-trust-folder.txt", Waits::choice, unrecognized},
      {"gemini-ready.txt", Waits::input, unrecognized},
      {"gemini-working.txt", Waits::input, busy},
      {"gemini-approval.txt", Waits::approval, unrecognized},
      {"gemini-finished.txt", Waits::input, unrecognized},
      // The pointer list's question is not the line right above it: no approval, only the input box.
      {"claude-trust-folder.txt", Waits::input, unrecognized},
      // claude's empty input box is a bare pointer between two rules: no prompt to read. Its spinner
      // line gives the status; the message above it is led by "●", not by the bullet the reader knows.
      {"claude-ready.txt", Waits::nothing, idle},
      {"claude-working.txt", Waits::nothing, Reading::busy{kneading}},
      {"claude-approval.txt", Waits::approval, unrecognized},
      {"claude-finished.txt", Waits::nothing, idle},
      // codex's "›" input line is a prompt; its "◦ Working (…)" line has no spinner glyph nor ellipsis,
      // so only the interrupt hint says it is busy.
      {"codex-ready.txt", Waits::input, idle},
      {"codex-working.txt", Waits::input, busy},
      {"codex-approval.txt", Waits::approval, unrecognized},
      {"codex-finished.txt", Waits::input, idle},
      // opencode's input box is framed by "┃" and its placeholder ends in a quotation: nothing to read;
      // its working line shows "esc interrupt" only.
      {"opencode-ready.txt", Waits::nothing, unrecognized},
      {"opencode-working.txt", Waits::nothing, busy},
      {"opencode-approval.txt", Waits::approval, unrecognized},
      {"opencode-finished.txt", Waits::nothing, unrecognized},
      // The grok command-line tool (not the tool whose panels the Grok reader knows): its boxed input
      // line is chrome, its tips a numbered list that asks nothing, its "- Compiling... (…)" line no
      // status line.
      {"grok-ready.txt", Waits::nothing, unrecognized},
      {"grok-working.txt", Waits::nothing, busy},
      {"grok-approval.txt", Waits::approval, unrecognized},
      {"grok-finished.txt", Waits::nothing, unrecognized},
  };
  const RequestDetector detector;
  const IdleDetector idleness;
  const auto started = timestampFromMicroseconds(1'700'000'000'000'000);
  const auto later = timestampFromMicroseconds(1'700'000'003'000'000);
  const auto muchLater = timestampFromMicroseconds(1'700'000'021'000'000);
  for (const auto& [name, waits, progress] : recordings) {
    const auto screen = test::screenFixture(name);
    const auto found = detector.detect(screen);
    EXPECT_EQ(ToolProgressReader::read(screen), progress) << name;
    if (waits == Waits::nothing) {
      EXPECT_FALSE(found) << name;
      // Nothing recognised: waiting only after twenty silent seconds.
      EXPECT_EQ(idleness.verdict(started, started, later, true, false), IdleDetector::Verdict::working) << name;
      EXPECT_EQ(idleness.verdict(started, started, muchLater, true, false), IdleDetector::Verdict::waiting)
          << name;
      continue;
    }
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->index(), static_cast<std::size_t>(waits)) << name;
    // Each screen shows a request, so three silent seconds count as waiting (not twenty).
    EXPECT_EQ(idleness.verdict(started, started, later, true, found.has_value()), IdleDetector::Verdict::waiting)
        << name;
  }

  expectTouchApproval(std::get<Request::approval>(*detector.detect(test::screenFixture("qwen-approval.txt"))).request,
                      "Allow execution of: 'touch'?", {"1", "4"},
                      {"Yes, allow once", "Always allow run 'touch *' commands in this project",
                       "Always allow run 'touch *' commands for this user", "No, suggest changes (esc)"});
  expectTouchApproval(
      std::get<Request::approval>(*detector.detect(test::screenFixture("gemini-approval.txt"))).request,
      "Allow execution of [Shell]?", {"1", "3"}, {"Allow once", "Allow for this session", "No, suggest changes (esc)"});

  expectTouchApproval(
      std::get<Request::approval>(*detector.detect(test::screenFixture("claude-approval.txt"))).request,
      "Do you want to proceed?", {"1", "4"},
      {"Yes", "Yes, and always allow access to /tmp/tmp.pguhzcOL0K/project from this project",
       "Yes, and switch to auto mode · auto mode handles these prompts for you", "No"});
  // The second option wraps; its continuation is joined with a space, the path cut where it wrapped.
  expectTouchApproval(
      std::get<Request::approval>(*detector.detect(test::screenFixture("codex-approval.txt"))).request,
      "Would you like to run the following command?", {"1", "3"},
      {"Yes, proceed (y)",
       "Yes, and don't ask again for commands that start with `touch /tmp/ tmp.CG82Fir973/project/made` (p)",
       "No, and tell Codex what to do differently (esc)"});
  // A row of buttons in a "┃" box, cut at the screen's edge: the first button is selected, so approving
  // is Return alone and rejecting two steps right.
  expectTouchApproval(
      std::get<Request::approval>(*detector.detect(test::screenFixture("opencode-approval.txt"))).request,
      "Permission required", {"", "\x1b[C\x1b[C"}, {});
  // Its hints say the arrow keys move the highlight, Return picks and Esc cancels; the highlight is a
  // colour alone, on the top option where the list opens: approving is Return, rejecting Esc, each sent
  // as a key of its own (a typed number would be ignored and Return would pick "Yes").
  expectTouchApproval(
      std::get<Request::approval>(*detector.detect(test::screenFixture("grok-approval.txt"))).request,
      "Do you want to proceed with this operation?",
      {std::string("\r") + std::string(ApprovalReplies::stepSeparator),
       std::string("\x1b") + std::string(ApprovalReplies::stepSeparator)},
      {"Yes", "Yes, and don't ask again this session", "No", "No, with feedback"});

  // What the input box waits for is the text above it.
  const auto prompt = [&](const char* name) {
    const auto found = detector.detect(test::screenFixture(name));
    return std::get<SessionWordingCase::tool>(std::get<Request::input>(*found).prompt).text;
  };
  EXPECT_EQ(prompt("codex-finished.txt"), "Finished.");
  EXPECT_EQ(prompt("codex-working.txt"), "/review - review any changes and find issues");

  const auto trust = std::get<Request::choice>(*detector.detect(test::screenFixture("gemini-trust-folder.txt")));
  EXPECT_EQ(trust.question, "Do you trust the files in this folder?");
  ASSERT_EQ(trust.options.size(), 3u);
  EXPECT_EQ(trust.options[0].text, "Trust folder (project)");
  EXPECT_EQ(trust.options[2].text, "Don't trust");
}

// Screens of other programs that a tool's terminal may show: a pager over a numbered list and a
// compiler's numbered source lines ask nothing; a shell prompt at the bottom waits for a command.
TEST(RecordedToolScreens, OtherProgramsScreensAskNoQuestion) {
  const RequestDetector detector;
  EXPECT_FALSE(detector.detect(test::screenFixture("pager-less.txt")));
  for (const char* name : {"shell-numbered-output.txt", "shell-compiler-errors.txt"}) {
    const auto found = detector.detect(test::screenFixture(name));
    ASSERT_TRUE(found) << name;
    EXPECT_TRUE(std::holds_alternative<Request::input>(*found)) << name;
  }
}

// A yes/no question a program asks in a shell: an approval answered with a letter. The marks leave the
// question; the command typed at the shell prompt above is no proposed command, so it is graded high.
TEST(RecordedToolScreens, AProgramsYesNoQuestionIsAnApprovalByLetter) {
  const auto found = RequestDetector{}.detect(test::screenFixture("shell-keygen-overwrite.txt"));
  ASSERT_TRUE(found && std::holds_alternative<Request::approval>(*found));
  const auto& approval = std::get<Request::approval>(*found).request;
  EXPECT_EQ(approval.description, "Overwrite ?");
  EXPECT_EQ(approval.replies, ApprovalReplies::yesNo());
  EXPECT_TRUE(approval.options.empty());
  EXPECT_EQ(approval.action, ProposedAction{ProposedActionCase::other{"Overwrite ?"}});
  EXPECT_EQ(approval.risk, ApprovalRisk::high);
}

}  // namespace
}  // namespace qv::domain
