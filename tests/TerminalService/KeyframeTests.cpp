// Keyframes: the renderer's byte layout, the emulator's quirks the filter mends, and the round trip:
// a keyframe fed to a fresh screen gives the same cells, cursor, region and screen.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "TerminalService/KeyframeScreen.h"
#include "TerminalService/ScreenMirror.h"
#include "TerminalService/detail/ScreenFilter.h"
#include "support/EmulatorParser.h"
#include "support/Harness.h"

namespace qv::terminal {
namespace {

using concurrency::testing::runToEnd;

constexpr std::string_view modeTail = "\x1b[?1l\x1b[?6l\x1b[?7h\x1b[?25h\x1b[?1000l\x1b[?1002l\x1b[?1003l"
                                      "\x1b[?1004l\x1b[?1006l\x1b[?1015l\x1b[?2004l\x1b>";

std::string keyframeOf(std::string_view output, std::int64_t columns = 80, std::int64_t rows = 24) {
  KeyframeScreen screen(columns, rows);
  PrivateModeScanner modes;
  screen.feed(Bytes::fromText(output));
  modes.scan(Bytes::fromText(output));
  return std::string(screen.render(modes).asText());
}

std::string body(std::string_view keyframe) {
  // The part between the erase and the closing rendition reset.
  const std::size_t start = keyframe.find("\x1b[2J") + 4;
  return std::string(keyframe.substr(start, keyframe.rfind("\x1b[0m") - start));
}

TEST(KeyframeRenderTest, RendersTheByteLayout) {
  EXPECT_EQ(keyframeOf(""), "\x18\x1b[0m\x1b[?1049l\x1b(B\x1b[r\x1b[H\x1b[2J\x1b[0m" + std::string(modeTail) + "\x1b[1;1H");
  struct Case {
    std::string output;
    std::string body;
  };
  const std::vector<Case> cases{
      {"ls   ", "\x1b[1;1Hls"},
      {"\x1b[41m          \x1b[0m", "\x1b[1;1H\x1b[0;41m          "},
      {"\x1b[1;92mok", "\x1b[1;1H\x1b[0;1;92mok"},
      {"\x1b[38;2;255;128;0mx", "\x1b[1;1H\x1b[0;38;2;255;128;0mx"},
      {"\x1b[38;5;196mx", "\x1b[1;1H\x1b[0;38;5;196mx"},
      {"\xe6\x97\xa5x", "\x1b[1;1H\xe6\x97\xa5x"},
      {"e\xcc\x81", "\x1b[1;1He\xcc\x81"},
      {"\r\n\r\nrow3", "\x1b[3;1Hrow3"},
      // The emulator drops SGR 2 and 8; the filter carries them.
      {"\x1b[2mdim", "\x1b[1;1H\x1b[0;2mdim"},
      // 58;5;n would read as blink; colon colours as the wrong colour.
      {"\x1b[58;5;1mx", "\x1b[1;1Hx"},
      {"\x1b[58:2::1:2:3;1mx", "\x1b[1;1H\x1b[0;1mx"},
      {"\x1b[38:2::255:128:0mx", "\x1b[1;1H\x1b[0;38;2;255;128;0mx"},
      {"\x1b[48:5:17mx", "\x1b[1;1H\x1b[0;48;5;17mx"},
      // Restoring a cursor never saved keeps the default colours, also after a full reset.
      {"\x1b" "8x", "\x1b[1;1Hx"},
      {"\x1b[31mold\x1b" "c\x1b" "8x", "\x1b[1;1Hx"},
      // Orphan halves of an overwritten wide character are blanks.
      {"\xe6\x97\xa5\x1b[1;2Hx", "\x1b[1;1H x"},
      {"\xe6\x97\xa5\x1b[1;1Hx", "\x1b[1;1Hx"},
      // Repetitions of the last character: never past the line and nothing before any text; one that
      // takes no column stays in its cell (the emulator itself would repeat it for ever).
      {"ab\x1b[3b", "\x1b[1;1Habbbb"},
      {"\xe6\x97\xa5\x1b[2b", "\x1b[1;1H\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5"},
      {"\x1b[bx", "\x1b[1;1Hx"},
      {"\x1b[5;1Hx\x1b[9999b\x1b[1;1Hy", "\x1b[1;1Hy\x1b[5;1H" + std::string(80, 'x') + "\x1b[6;1Hx"},
      // Text reaches the emulator as whole characters: C1 controls written as UTF-8 are not shown (the
      // emulator would move the cursor back for them), broken ones show as a replacement, and a
      // character split by a control sequence still comes out whole.
      {"ab\xc2\x85\xc2\x9b" "c", "\x1b[1;1Habc"},
      {"a\xff\xe6\x97z", "\x1b[1;1Ha\xef\xbf\xbd\xef\xbf\xbdz"},
      {"\xe6\x1b[1;2H\x97\xa5", "\x1b[1;1H \xe6\x97\xa5"},
      {"a\xe2\x80\x8b\x1b[3bc", "\x1b[1;1Ha\xe2\x80\x8b\xe2\x80\x8b\xe2\x80\x8b\xe2\x80\x8b" "c"},
  };
  for (const auto& testCase : cases) EXPECT_EQ(body(keyframeOf(testCase.output)), testCase.body) << testCase.output;

  EXPECT_TRUE(keyframeOf("\x1b[2;20r").ends_with("\x1b[2;20r\x1b[1;1H"));
  EXPECT_TRUE(keyframeOf("\x1b[6;1H").ends_with(std::string(modeTail) + "\x1b[6;1H"));
  EXPECT_NE(keyframeOf("\x1b[?1049hfull").find("\x1b[?1049h"), std::string::npos);
  EXPECT_TRUE(keyframeOf("\x1b(0").ends_with("\x1b>\x1b(0\x1b[1;1H"));
  // Replies the emulator would send are dropped; nothing of a report reaches the screen.
  EXPECT_EQ(body(keyframeOf("\x1b[6n\x1b[c")), "");
}

TEST(KeyframeRenderTest, ConcealedTextNeverReachesAKeyframe) {
  const std::string keyframe = keyframeOf("login: \x1b[8mhunter2\x1b[28m done\r\n\x1b[8;1mtop\x1b[0msecret");
  EXPECT_EQ(keyframe.find("hunter2"), std::string::npos);
  EXPECT_EQ(keyframe.find("top"), std::string::npos);
  EXPECT_NE(keyframe.find("\x1b[0;8m"), std::string::npos);
  EXPECT_NE(keyframe.find("done"), std::string::npos);
  EXPECT_NE(keyframe.find("secret"), std::string::npos);
}

// A row as text with a marker where the rendition changes, so that a failure reads as the screen.
std::string describe(const std::vector<ScreenCell>& line) {
  std::string text;
  CellAttribute current;
  for (const auto& cell : line) {
    if (cell.attribute != current) {
      text += "{" + graphicRendition(cell.attribute).substr(2) + "}";
      current = cell.attribute;
    }
    // A written space and an untouched cell look alike on a device.
    text += cell.width == 0 ? "" : cell.text.empty() ? " " : cell.text;
  }
  return text;
}

// Cells, cursor and region of a screen fed `output` and of a fresh screen fed its keyframe.
void expectRoundTrip(std::string_view output, std::int64_t columns, std::int64_t rows) {
  KeyframeScreen original(columns, rows);
  PrivateModeScanner modes;
  original.feed(Bytes::fromText(output));
  modes.scan(Bytes::fromText(output));
  const Bytes keyframe = original.render(modes);
  KeyframeScreen copy(columns, rows);
  copy.feed(keyframe);
  const auto expected = original.contents();
  const auto actual = copy.contents();
  ASSERT_EQ(actual.lines.size(), expected.lines.size());
  for (std::size_t row = 0; row < expected.lines.size(); ++row) {
    EXPECT_EQ(describe(*actual.lines[row]), describe(*expected.lines[row]))
        << "row " << row << " of " << output.size() << " bytes";
  }
  EXPECT_EQ(actual.cursorRow, expected.cursorRow);
  EXPECT_EQ(actual.cursorColumn, expected.cursorColumn);
  EXPECT_EQ(actual.scrollTop, expected.scrollTop);
  EXPECT_EQ(actual.scrollBottom, expected.scrollBottom);
  PrivateModeScanner copied;
  copied.scan(keyframe);
  EXPECT_EQ(copied.isAlternateScreen, modes.isAlternateScreen);
}

TEST(KeyframeRoundTripTest, RecordedStreamsCutAnywhereComeBackTheSame) {
  const std::string colouredListing =
      "$ ls --color\r\n\x1b[0m\x1b[01;34mbuild\x1b[0m  \x1b[01;32mconfigure\x1b[0m  \x1b[01;31marchive.tar\x1b[0m  "
      "README.md\r\n\x1b[7mreverse\x1b[27m \x1b[4munder\x1b[24m \x1b[3mitalic\x1b[23m \x1b[9mstruck\x1b[29m\r\n$ ";
  const std::string wideAndCombining =
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e text cafe\xcc\x81 na\xc3\xafve \xf0\x9f\x98\x80 end\r\n"
      "\x1b[44m\xe5\xb9\x85\xe5\xba\x83\x1b[0m\r\n";
  std::string redraw = "\x1b[?1049h\x1b[?1h\x1b=\x1b[H\x1b[2J\x1b[2;20r";
  for (int row = 1; row <= 24; ++row) {
    redraw += "\x1b[" + std::to_string(row) + ";1H\x1b[38;5;" + std::to_string(16 + row) + "mline " +
              std::to_string(row) + "\x1b[48;2;10;20;" + std::to_string(row * 10) + "m tail\x1b[0m";
  }
  redraw += "\x1b[1;7m status \x1b[0m\x1b[12;40H";
  for (const std::string& stream : {colouredListing, wideAndCombining, redraw, colouredListing + redraw}) {
    for (const std::size_t cut : {stream.size() / 4, stream.size() / 2, stream.size() * 3 / 4, stream.size()}) {
      expectRoundTrip(std::string_view(stream).substr(0, cut), 80, 24);
    }
  }
}

// The emulator writes past its parameter array for control sequences with many parameters, so no such
// sequence may reach it, whole, interrupted or split across pieces; long renditions still take effect.
TEST(ScreenFilterTest, NoSequenceWithMoreParametersThanTheEmulatorHoldsReachesIt) {
  std::string many;
  for (int index = 0; index < 30; ++index) many += "1;";
  const std::vector<std::string> outputs{
      "\x1b[" + std::string(40, ';') + "H",
      "\x1b[" + std::string(40, ';') + "\x1b[1;2Hx",
      "\x1b[" + many + "31mred",
      "\x1b[" + std::string(30, ':') + "4m",
      "\x1b[?" + std::string(20, ';') + "h",
      "P\x10\x1b[?1049h\x1b[2;20r\x1b[" + std::string(33, ';') + "\x1b[1;2Hx\x1b[8msecret\x1b[0m\x1b[58;5;1mx\x1b",
      // A control character inside a sequence is carried out and the sequence goes on.
      std::string("\x1b\x00\x04\x00\x00[", 6) + std::string(30, ';') + "H",
      "\x1b[" + std::string(600, '1') + std::string(20, ';') + "H",
      // The emulator skips NUL and DEL after an escape and still opens the sequence.
      std::string("\x1b\x00\x7f\x00[", 5) + std::string(30, ';') + "x",
      // Intermediates do not stop a bracket from opening one either.
      "\x1b(" "[" + std::string(30, ';') + "x",
      "\x1b ##[" + std::string(30, ';') + "x",
      // An escape inside a string, and an interrupted sequence followed by another.
      "\x1b]0;title\x1b[" + std::string(30, ';') + "x\x07",
      "\x1b[1;2\x1b[" + std::string(30, ';') + "x",
      // Counts the emulator would repeat an action for: a character repeated two billion times.
      "x\x1b[2000000000b",
      "\x1b[00000000000000000000001;1H\x1b[99999m",
  };
  for (const auto& output : outputs) {
    for (const std::size_t cut : {output.size(), output.size() / 2, std::size_t{3}}) {
      detail::ScreenFilter filter(24, 80);
      const auto bytes = Bytes::fromText(output);
      qv::testing::EmulatorParser emulator;
      emulator.feed(filter.filter(bytes.span().first(cut)));
      emulator.feed(filter.filter(bytes.span().subspan(cut)));
      EXPECT_LE(emulator.mostParameters(), 12U) << ::testing::PrintToString(output) << " cut at " << cut;
      EXPECT_LE(emulator.mostDigits(), 4U) << ::testing::PrintToString(output) << " cut at " << cut;
    }
    KeyframeScreen screen(80, 24);
    screen.feed(Bytes::fromText(output));
    (void)screen.contents();
  }

  KeyframeScreen longRendition(80, 24);
  longRendition.feed(Bytes::fromText("\x1b[" + many + "31mred"));
  KeyframeScreen shortRendition(80, 24);
  shortRendition.feed(Bytes::fromText("\x1b[1;31mred"));
  EXPECT_EQ(describe(*longRendition.contents().lines[0]), describe(*shortRendition.contents().lines[0]));
}

TEST(KeyframeScreenTest, AC1ControlSplitAcrossFeedsNeverMovesTheCursorBack) {
  KeyframeScreen screen(80, 24);
  screen.feed(Bytes::fromText("\xc2"));
  screen.feed(Bytes::fromText("\x97"));
  EXPECT_EQ(screen.contents().cursorColumn, 0);
}

TEST(KeyframeScreenTest, ANarrowScreenTakesWideCharacters) {
  KeyframeScreen screen(1, 5);
  screen.feed(Bytes::fromText("wide \xe6\x97\xa5"));
  EXPECT_EQ(screen.contents().columns, 2);
}

// A row's characters as the cells show them: nothing for the right half of a wide character, a blank for
// an empty cell.
std::string cellText(const std::vector<ScreenCell>& line) {
  std::string text;
  for (const auto& cell : line) text += cell.width == 0 ? "" : cell.text.empty() ? " " : cell.text;
  return text;
}

TEST(KeyframeScreenTest, RowTextsAndTouchedRowsFollowTheCells) {
  const std::string stream =
      "plain line\r\nx\r\n\x1b[2b\r\n\x1b[8msecret\x1b[28m shown\r\n"
      "\xe6\x97\xa5\xe6\x9c\xac wide\x1b[1D\x1b[2Dhalf\x1b[5;1H\xe5\xb9\x85\x1b[5;2Hx cut\r\n"
      "\x1b[31mred\x1b[0m tail   \r\n\x1b[2;20r\x1b[20;1H" +
      std::string(60, 'y') + "\r\nscrolled in a region\r\n\x1b[r\x1b[H\x1b[2Jcleared\r\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, stream.size()}) {
    KeyframeScreen screen(40, 24);
    screen.trackTouchedRows();
    std::vector<std::string> previous(24, std::string(40, ' '));
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      screen.feed(Bytes::fromText(std::string_view(stream).substr(at, piece)));
      const auto touched = screen.takeTouchedRows();
      const auto contents = screen.contents();
      for (std::int64_t row = 0; row < 24; ++row) {
        const auto shown = cellText(*contents.lines[static_cast<std::size_t>(row)]);
        EXPECT_EQ(screen.rowText(row), shown) << "row " << row << " after " << at + piece << " bytes";
        const bool inTouched = touched && row >= touched->first && row <= touched->second;
        if (shown != previous[static_cast<std::size_t>(row)]) {
          EXPECT_TRUE(inTouched) << "row " << row << " after " << at + piece;
        }
        previous[static_cast<std::size_t>(row)] = shown;
      }
      EXPECT_EQ(screen.takeTouchedRows(), std::nullopt);
    }
  }
  // A repetition repeats the last printed character, not the line end after it.
  KeyframeScreen repeated(40, 24);
  repeated.feed(Bytes::fromText("plain line\r\nx\r\n\x1b[2b\r\n"));
  EXPECT_EQ(repeated.rowText(2).substr(0, 3), "xx ");
}

TEST(KeyframeScreenTest, TakesLargeCatchUpsInOneFeed) {
  // 2 MiB of plain text in one piece: the emulator is fed in pieces it can take.
  std::string output;
  while (output.size() < (2U << 20)) output += "line of plain output text\r\n";
  KeyframeScreen screen(80, 24);
  screen.feed(Bytes::fromText(output));
  EXPECT_EQ(screen.contents().cursorRow, 23);
}

TEST(ScreenMirrorTest, FeedsEachChunkOnceAndStartsOverOnANewSize) {
  asio::io_context context;
  ScreenMirror mirror({80, 24});
  PrivateModeScanner modes;
  EXPECT_FALSE(runToEnd(context, mirror.render({}, false, modes)));
  std::vector<ScrollbackBuffer::Chunk> chunks{{3, Bytes::fromText("a")}, {4, Bytes::fromText("b")}};
  EXPECT_EQ(runToEnd(context, mirror.render(chunks, false, modes))->sequence, 4U);
  chunks.push_back({5, Bytes::fromText("c")});
  const auto rendered = runToEnd(context, mirror.render(chunks, false, modes));
  EXPECT_EQ(rendered->sequence, 5U);
  EXPECT_EQ(body(rendered->keyframe.asText()), "\x1b[1;1Habc");
  EXPECT_EQ(runToEnd(context, mirror.prepare({80, 24})), 5U);
  EXPECT_EQ(runToEnd(context, mirror.prepare({100, 30})), std::nullopt);
  EXPECT_FALSE(runToEnd(context, mirror.render({}, false, modes)));
  const auto reset = runToEnd(context, mirror.render({{5, Bytes::fromText("z")}}, true, modes));
  EXPECT_EQ(body(reset->keyframe.asText()), "\x1b[1;1Hz");
}

}  // namespace
}  // namespace qv::terminal
