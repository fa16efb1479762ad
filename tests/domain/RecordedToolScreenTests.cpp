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

enum class Waits { input, choice, approval };

struct Recorded {
  const char* screen;
  Waits waits;
  ToolProgressReading progress;
};

// An approval of running `touch` on the recorded working folder's "made", as both tools asked it.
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
  EXPECT_EQ(ApprovalReplies::steps(approval.replies.approve), std::vector<std::string>{replies.approve});
  std::vector<std::string> texts;
  for (const auto& option : approval.options) texts.push_back(option.text);
  EXPECT_EQ(texts, options);
}

TEST(RecordedToolScreens, EachScreenWaitsForWhatTheToolAsksAndReadsItsProgress) {
  const ToolProgressReading idle = Reading::idle{}, unrecognized = Reading::unrecognized{},
                            busy = Reading::busy{ToolProgress::empty()};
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
  };
  const RequestDetector detector;
  const IdleDetector idleness;
  const auto started = timestampFromMicroseconds(1'700'000'000'000'000);
  const auto later = timestampFromMicroseconds(1'700'000'003'000'000);
  for (const auto& [name, waits, progress] : recordings) {
    const auto screen = test::screenFixture(name);
    const auto found = detector.detect(screen);
    ASSERT_TRUE(found) << name;
    EXPECT_EQ(found->index(), static_cast<std::size_t>(waits)) << name;
    EXPECT_EQ(ToolProgressReader::read(screen), progress) << name;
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

  const auto trust = std::get<Request::choice>(*detector.detect(test::screenFixture("gemini-trust-folder.txt")));
  EXPECT_EQ(trust.question, "Do you trust the files in this folder?");
  ASSERT_EQ(trust.options.size(), 3u);
  EXPECT_EQ(trust.options[0].text, "Trust folder (project)");
  EXPECT_EQ(trust.options[2].text, "Don't trust");
}

}  // namespace
}  // namespace qv::domain
