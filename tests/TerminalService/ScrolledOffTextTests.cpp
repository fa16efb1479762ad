// Long runs of plain text reach the emulator without the lines that scroll off the whole screen before
// the run ends: the screen, the cursor and what the next output does with them are the same as when
// every line is fed, which feeding byte by byte and reading the screen after each byte always does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TerminalService/KeyframeScreen.h"
#include "TerminalService/detail/ScreenFilter.h"
#include "core/Bytes.h"

namespace qv::terminal {
namespace {

// `count` numbered lines of `width` characters, each ended by `end`.
std::string lines(int count, int width, const std::string& end = "\r\n") {
  std::string out;
  for (int line = 0; line < count; ++line) {
    std::string text = std::to_string(line) + ":";
    while (static_cast<int>(text.size()) < width) text += static_cast<char>('a' + (line + text.size()) % 26);
    out += text + end;
  }
  return out;
}

struct Fed {
  ScreenContents contents;
  std::optional<std::pair<std::int64_t, std::int64_t>> touched;
};

Fed fed(const std::vector<std::string>& pieces, std::int64_t columns, std::int64_t rows, bool byteWise) {
  KeyframeScreen screen(columns, rows);
  screen.trackTouchedRows();
  for (const auto& piece : pieces) {
    const auto bytes = Bytes::fromText(piece);
    if (!byteWise) {
      screen.feed(bytes.span());
      continue;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      screen.feed(bytes.span().subspan(at, 1));
      (void)screen.rowText(0);
    }
  }
  return {screen.contents(), screen.takeTouchedRows()};
}

// The bytes of `output` the filter would give the emulator in one piece, with what it holds back.
std::size_t filteredSize(const std::string& output, std::int64_t columns, std::int64_t rows) {
  detail::ScreenFilter filter(rows, columns);
  const auto given = filter.filter(Bytes::fromText(output).span()).size();
  return given + filter.takeHeld().size();
}

TEST(ScrolledOffTextTest, TheScreenAfterALongRunIsTheOneEveryLineWouldLeave) {
  // What follows the run shows a pending wrap, the cursor's place and the last character: a character
  // that wraps or not, a combining accent and a cursor move relative to the cursor.
  const std::string after = "XY\xCC\x81\x1b[2AZ";
  const struct {
    const char* name;
    std::string before;
    std::string run;
    bool leavesLinesOut;
  } cases[] = {
      {"plain lines", "", lines(200, 30), true},
      {"lines that fill the width hold a wrap pending", "", lines(200, 80) + lines(3, 80, "\n"), true},
      {"lines longer than the screen wrap", "", lines(150, 130), true},
      {"without autowrap they stay on their row", "\x1b[?7l", lines(200, 130), true},
      {"coloured background fills the scrolled-in rows", "\x1b[44;31m", lines(200, 40), true},
      {"insert mode", "\x1b[4h", lines(200, 20), true},
      {"bare line feeds", "abc", lines(200, 20, "\n") + "\r" + lines(200, 20, "\n"), true},
      {"line feeds that also return, with no carriage return to start from", "\x1b[20h", lines(200, 20, "\n"), false},
      {"from the top of a full screen", lines(30, 70) + "\x1b[H", lines(200, 10), true},
      {"from the middle with text below", lines(30, 70) + "\x1b[8;5H", lines(200, 10), true},
      {"a double-width bottom row", "\x1b[24;1H\x1b#6", lines(200, 10), true},
      {"the alternate screen", "main\x1b[?1049h", lines(200, 20), true},
      {"a shifted character set", "\x1b)0\x0e", lines(200, 20) + "\x0f" + lines(100, 20), true},
      {"a scroll region", "\x1b[5;20r", lines(200, 20), false},
      {"a scroll region the filter reads loosely", "\x1b[1:2;24r", lines(200, 20), false},
      {"a scroll region set and reset", "\x1b[5;20r\x1b[r", lines(200, 20), true},
      {"left and right margins", "\x1b[?69h\x1b[5;30s", lines(200, 40), false},
      {"margins switched off again", "\x1b[?69h\x1b[5;30s\x1b[?69l", lines(200, 40), true},
      {"inside a title string", "\x1b]0;title ", lines(200, 20), false},
      {"after a title string", "\x1b]0;title\x07", lines(200, 20), true},
      {"a string ended inside the run", "\x1b]2;a", "b\x07" + lines(200, 20), true},
      {"a string ended by an escape", "\x1bPq", "#\x1b\\" + lines(200, 20), true},
  };
  for (const auto& [columns, rows] : {std::pair<std::int64_t, std::int64_t>{80, 24}, {9, 5}}) {
    for (const auto& c : cases) {
      const std::vector<std::string> pieces{c.before, c.run, after};
      const auto whole = fed(pieces, columns, rows, false);
      const auto byteWise = fed(pieces, columns, rows, true);
      const auto where = std::string(c.name) + " on " + std::to_string(columns) + "x" + std::to_string(rows);
      EXPECT_EQ(whole.contents.lines, byteWise.contents.lines) << where;
      EXPECT_EQ(whole.contents.cursorRow, byteWise.contents.cursorRow) << where;
      EXPECT_EQ(whole.contents.cursorColumn, byteWise.contents.cursorColumn) << where;
      EXPECT_EQ(whole.touched, byteWise.touched) << where;
      // The run alone, after what set the screen up, is shortened only where that is safe.
      detail::ScreenFilter filter(rows, columns);
      (void)filter.filter(Bytes::fromText(c.before).span());
      (void)filter.takeHeld();
      auto given = filter.filter(Bytes::fromText(c.run).span()).size();
      given += filter.takeHeld().size();
      if (c.leavesLinesOut) {
        EXPECT_LT(given, c.run.size()) << where;
      } else {
        EXPECT_EQ(given, c.run.size()) << where;
      }
    }
  }
}

TEST(ScrolledOffTextTest, TextHeldBackAcrossPiecesIsOnTheScreenWhenItIsRead) {
  const std::string run = lines(100, 30);
  for (const std::size_t piece : {std::size_t{7}, std::size_t{500}, std::size_t{4096}}) {
    KeyframeScreen pieces(80, 24);
    for (std::size_t at = 0; at < run.size(); at += piece) pieces.feed(Bytes::fromText(run.substr(at, piece)).span());
    pieces.feed(Bytes::fromText("tail").span());
    KeyframeScreen whole(80, 24);
    whole.feed(Bytes::fromText(run + "tail").span());
    EXPECT_EQ(pieces.rowText(23).substr(0, 4), "tail") << piece;
    EXPECT_EQ(pieces.contents().lines, whole.contents().lines) << piece;
    EXPECT_EQ(pieces.contents().cursorColumn, 4) << piece;
  }
  // Pieces too small to leave anything out in themselves still leave out what they add up to.
  detail::ScreenFilter filter(24, 80);
  std::size_t given = 0;
  for (std::size_t at = 0; at < run.size(); at += 500) given += filter.filter(Bytes::fromText(run.substr(at, 500)).span()).size();
  given += filter.takeHeld().size();
  EXPECT_LT(given, run.size() / 2);
}

TEST(ScrolledOffTextTest, OnlyWhatIsFollowedByTwoScreensOfLineFeedsIsLeftOut) {
  using detail::ScreenFilter;
  const std::string line = "text\r\n";
  std::string run;
  for (int count = 0; count < 10; ++count) run += line;
  // The line feed of line N is at 6N + 5 and its return at 6N + 4. Three rows: line 7's return has
  // three line feeds after it, and the third line feed before it is line 4's, where the kept text starts.
  EXPECT_EQ(ScreenFilter::scrolledOffPrefix(run, 3), 6u * 4 + 5);
  // Five rows: line 5's return, and line 0's line feed.
  EXPECT_EQ(ScreenFilter::scrolledOffPrefix(run, 5), 5u);
  EXPECT_EQ(ScreenFilter::scrolledOffPrefix(run, 6), 0u);
  EXPECT_EQ(ScreenFilter::scrolledOffPrefix(std::string(100, '\n'), 3), 0u) << "no carriage return";
  EXPECT_EQ(ScreenFilter::scrolledOffPrefix("", 3), 0u);
  EXPECT_EQ(filteredSize(run, 80, 3), run.size() - (6 * 4 + 5));
}

}  // namespace
}  // namespace qv::terminal
