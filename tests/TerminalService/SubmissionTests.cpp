// Submissions: attachment paths, paste bytes and the ledger of decided identifiers.
#include <gtest/gtest.h>

#include "TerminalService/Submissions.h"

namespace qv::terminal {
namespace {

const std::string attachments = "/home/u/.local/share/Quorvantel Agent/attachments/0F8E2B7A-1C2D-4E5F-8A9B-0C1D2E3F4A5B";

TEST(SubmissionsTest, SeparatesAttachmentPaths) {
  struct Case {
    std::string text;
    std::string remaining;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases{
      {"fix the build", "fix the build", {}},
      {"look at " + attachments + "/screen.png please", "look at please", {attachments + "/screen.png"}},
      {attachments + "/screen shot.png", "shot.png", {attachments + "/screen"}},
      {attachments + "/a.txt " + attachments + "/b.txt", "", {attachments + "/a.txt", attachments + "/b.txt"}},
      {"line one  \n  " + attachments + "/x.log   two\n\ttab", "line one\ntwo\n\ttab", {attachments + "/x.log"}},
      {"relative/attachments/0F8E2B7A-1C2D-4E5F-8A9B-0C1D2E3F4A5B/x", "relative/attachments/0F8E2B7A-1C2D-4E5F-8A9B-0C1D2E3F4A5B/x", {}},
  };
  for (const auto& testCase : cases) {
    const auto [remaining, paths] = Submissions::separateAttachments(testCase.text);
    EXPECT_EQ(remaining, testCase.remaining) << testCase.text;
    EXPECT_EQ(paths, testCase.paths) << testCase.text;
  }
}

TEST(SubmissionsTest, PasteBytesKeepOnlyTextAndLineBreaks) {
  const std::vector<std::tuple<std::string, bool, std::string>> cases{
      {"one\r\ntwo\rthree\nfour", false, "one two three four"},
      {"one\ntwo", true, "\x1b[200~one\rtwo\x1b[201~"},
      // A paste cannot close itself early and run the rest as keystrokes.
      {"a\x1b[201~rm -rf ~\n", true, "\x1b[200~a[201~rm -rf ~\r\x1b[201~"},
      {"x\x03y\x04\tz", false, "xy\tz"},
  };
  for (const auto& [text, bracketed, bytes] : cases) {
    EXPECT_EQ(Submissions::pasteBytes(text, bracketed).asText(), bytes) << text;
  }
  EXPECT_EQ(Submissions::quotedPath("/a/it's"), "'/a/it'\\''s' ");
}

TEST(SubmissionLedgerTest, RemembersTheLast64Decisions) {
  SubmissionLedger ledger;
  std::vector<qv::Uuid> ids;
  for (int index = 0; index < 65; ++index) {
    ids.push_back(qv::Uuid::random());
    ledger.record(SubmissionOutcome::delivered, ids.back());
  }
  EXPECT_EQ(ledger.outcome(ids.front()), nullptr);
  ASSERT_NE(ledger.outcome(ids[1]), nullptr);
  ledger.record(SubmissionOutcome::withdrawn, ids[1]);
  EXPECT_EQ(*ledger.outcome(ids[1]), SubmissionOutcome::withdrawn);
  EXPECT_EQ(ledger.order.size(), SubmissionLedger::capacity);
  EXPECT_EQ(ledger.outcomes.size(), SubmissionLedger::capacity);
}

}  // namespace
}  // namespace qv::terminal
