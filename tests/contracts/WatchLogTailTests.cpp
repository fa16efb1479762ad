// Watch log tails: the last 80 lines cut to 160 characters, error lines, and clean lines from raw terminal
// output with its escape sequences, control characters and carriage-return redraws.
#include <gtest/gtest.h>

#include "ContractTestSupport.h"
#include "contracts/WatchLogTail.h"

namespace qv::contracts {
namespace {

using testing::at;

TEST(WatchLogTail, TheTailKeepsTheLastLinesCutAndMarksErrors) {
  std::vector<std::string> lines;
  for (int index = 0; index < 100; ++index) lines.push_back(index == 20 || index == 99 ? "error " + std::to_string(index) : "ok");
  lines[50].assign(160, 'x').append(" fatal");
  const auto tail = WatchLogTail::make(std::string(50, 't'), lines, true, false, at);
  EXPECT_EQ(tail.title.size(), 40u);
  ASSERT_EQ(tail.lines.size(), 80u);
  EXPECT_EQ(tail.lines.front(), "error 20");
  EXPECT_EQ(tail.lines[30].size(), 160u) << "a marker beyond the 160th character is cut away";
  EXPECT_EQ(tail.errorLines, (std::vector<std::int64_t>{0, 79}));
  EXPECT_TRUE(tail.isTruncated);
  EXPECT_TRUE(tail.isComplete);

  lines.resize(80);
  EXPECT_FALSE(WatchLogTail::make("t", lines, false, false, at).isTruncated);
  EXPECT_TRUE(WatchLogTail::make("t", lines, false, true, at).isTruncated);

  const auto decoded = testing::fromJson<WatchLogTail>(testing::jsonText(WatchLogTail{
      "t", std::vector<std::string>(120, std::string(500, 'l')), {}, false, false, at}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->lines.size(), 120u);
  EXPECT_EQ(decoded->lines[0].size(), 500u);
}

TEST(WatchLogTail, ErrorLinesHoldAMarkerInAnyCase) {
  for (const char* line : {"Build FAILED", "0 errors, 0 warnings", "\u2717 3 tests", "\u2718", "Traceback (most recent)",
                           "PANIC: oh", "NullPointerException"})
    EXPECT_TRUE(WatchLogTail::isErrorLine(line)) << line;
  for (const char* line : {"Done in 3s", "", "err"}) EXPECT_FALSE(WatchLogTail::isErrorLine(line)) << line;
}

TEST(WatchLogTail, RawOutputBecomesCleanLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"a\nb\n\n  \n", {"a", "b", "", "  ", ""}},
      {"progress 10%\rprogress 20%", {"progress 20%"}},
      {"abc\r", {"abc"}},
      {"\r", {""}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"\x1B[31mred\x1B[0m", {"red"}},
      {"\x1B]0;title\x07prompt", {"prompt"}},
      {"\x1B]0;title\x1B\\prompt", {"prompt"}},
      {"\x1B]0;title\x1Bprompt", {"prompt"}},
      {"\x1B(B", {"B"}},
      {"\x1B\u00E9x", {"x"}},
      {"tab\there\x01\x7F\u00E9", {"tab\there\x7F\u00E9"}},
      {"cut\x1B[31", {"cut"}},
      {"osc\x1B]never ends", {"osc"}},
      {"end\x1B", {"end"}},
      {"\x1B[1m\r\x1B[0m\nnext", {"", "next"}},
  };
  for (const auto& c : cases) EXPECT_EQ(WatchLogTail::cleanLines(c.text), c.lines) << ::testing::PrintToString(c.text);

  const auto tail = WatchLogTail::fromOutput("t", "\n\nlast\r\n \t\n\n", false, false, at);
  EXPECT_EQ(tail.lines, (std::vector<std::string>{"", "", "last"})) << "blank lines at the end go, leading ones stay";
  const auto empty = WatchLogTail::fromOutput("t", "", false, true, at);
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_TRUE(empty.errorLines.empty());
  EXPECT_TRUE(empty.isTruncated);
}

}  // namespace
}  // namespace qv::contracts
