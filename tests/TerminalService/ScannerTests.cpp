// The output scanners: OSC payloads, private modes, plain text and typed input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TerminalService/OSCScanner.h"
#include "TerminalService/PlainOutput.h"
#include "TerminalService/PrivateModeScanner.h"
#include "TerminalService/TypedInput.h"
#include "core/Bytes.h"

namespace qv::terminal {
namespace {

std::vector<std::string> scanOSC(const std::vector<std::string>& chunks) {
  OSCScanner scanner;
  std::vector<std::string> reports;
  for (const auto& chunk : chunks) {
    scanner.scan(Bytes::fromText(chunk), [&](std::string_view payload) { reports.emplace_back(payload); });
  }
  return reports;
}

TEST(OSCScannerTest, ReportsPayloadsAcrossChunksAndTerminators) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> reports;
  };
  const std::vector<Case> cases{
      {{"\x1b]0;ti", "tle\x07"}, {"0;title"}},
      {{"\x1b]0;ti", "tle\x1b\\"}, {"0;title"}},
      {{"\x1b]0;a\x1b]0;b\x07"}, {}},
      {{"\x1bx\x1b]2;t\x07"}, {"2;t"}},
      {{"\x1b]\x07"}, {""}},
      {{"\x1b]1;a\xff\x07"}, {"1;a\xef\xbf\xbd"}},
      {{"plain text\x1b]0;x\x07more\x1b]0;y\x07"}, {"0;x", "0;y"}},
  };
  for (const auto& testCase : cases) EXPECT_EQ(scanOSC(testCase.chunks), testCase.reports);
  const auto longPayload = scanOSC({"\x1b]" + std::string(5000, 'a') + "\x07"});
  ASSERT_EQ(longPayload.size(), 1U);
  EXPECT_EQ(longPayload[0].size(), OSCScanner::payloadLimit);
}

PrivateModeScanner scanModes(const std::vector<std::string>& chunks) {
  PrivateModeScanner scanner;
  for (const auto& chunk : chunks) scanner.scan(Bytes::fromText(chunk));
  return scanner;
}

TEST(PrivateModeScannerTest, FollowsModesAndRecognisesOnlyWholeSequences) {
  struct Case {
    std::vector<std::string> chunks;
    bool alternate;
    bool bracketed;
  };
  const std::vector<Case> cases{
      {{"\x1b[?1049;2004h"}, true, true},
      {{"\x1b[?47h"}, true, false},
      {{"\x1b[?1047h"}, true, false},
      {{"\x1b[?10", "49h"}, true, false},
      {{"\x1b\x1b[?1049h"}, false, false},
      {{"\x1b[\x1b[?1049h"}, false, false},
      {{"\x1b[?;;1049;h"}, true, false},
      {{"\x1b[?01049h"}, false, false},
      {{"\x1b[?02004h"}, false, false},
      {{"\x1b[?" + std::string(33, '1') + "h\x1b[?1049h"}, true, false},
      {{"\x1b[?1049h\x1b" "c"}, false, false},
  };
  for (const auto& testCase : cases) {
    const auto scanner = scanModes(testCase.chunks);
    EXPECT_EQ(scanner.isAlternateScreen, testCase.alternate) << testCase.chunks[0];
    EXPECT_EQ(scanner.isBracketedPaste, testCase.bracketed) << testCase.chunks[0];
  }
  EXPECT_TRUE(scanModes({"\x1b[?1049;2004h"}).keyframeModes.at(2004));
  EXPECT_TRUE(scanModes({"\x1b[?02004h"}).keyframeModes.at(2004));
  EXPECT_EQ(scanModes({"\x1b[?9h"}).keyframeModes, PrivateModeScanner::defaultKeyframeModes());
  // 32 parameter characters are kept; the 33rd abandons the sequence.
  EXPECT_TRUE(scanModes({"\x1b[?" + std::string(30, ';') + "47h"}).isAlternateScreen);
  EXPECT_FALSE(scanModes({"\x1b[?" + std::string(31, ';') + "47h"}).isAlternateScreen);
}

TEST(PrivateModeScannerTest, LineDrawingKeypadAndRestoreSequence) {
  EXPECT_TRUE(scanModes({"\x1b(0"}).isLineDrawing);
  EXPECT_FALSE(scanModes({"\x1b(0\x1b(B"}).isLineDrawing);
  EXPECT_TRUE(scanModes({"\x1b(0\x1b(A"}).isLineDrawing);
  EXPECT_TRUE(scanModes({"\x1b(\x1b="}).isApplicationKeypad);

  const auto scanner =
      scanModes({"\x1b[?1049h\x1b[?1;1000;1006h\x1b[?2004h\x1b[?7l\x1b[?25l\x1b="});
  EXPECT_EQ(scanner.restoreSequence().asText(),
            "\x1b[?1049h\x1b[?2004h\x1b[?1h\x1b[?7l\x1b[?1000h\x1b[?1006h\x1b[?2004h\x1b=");
  PrivateModeScanner restored;
  restored.scan(scanner.restoreSequence());
  EXPECT_EQ(restored.restoreState(), scanner.restoreState());

  EXPECT_TRUE(PrivateModeScanner{}.restoreSequence().empty());
  EXPECT_TRUE(scanModes({"\x1b[?1049h\x1b[?1h\x1b" "c"}).restoreSequence().empty());
  const auto cursorHidden = scanModes({"\x1b[?25l"});
  EXPECT_FALSE(cursorHidden.keyframeModes.at(25));
  EXPECT_EQ(cursorHidden.restoreState(), PrivateModeScanner{}.restoreState());
}

TEST(PlainOutputTest, ConvertsLikeTheScreenWithoutEmulating) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"abc", "abc"},
      {"a\nb\n", "a\nb\n"},
      {"\r\n", "\n"},
      {"abc\r\n", "abc\n"},
      {"abc\rxy", "xy"},
      {"abc\r", ""},
      {"abc\r\r\n", "\n"},
      {"ab\bc", "ac"},
      {"\bx", "x"},
      {"ae\xcc\x81\bz", "az"},
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b]0;title\x07x", "x"},
      {"\x1b]0;title\x1b\\x", "x"},
      {"\x1b(Bx", "x"},
      {"\x1b(", ""},
      {"\x1b[12\n34mx", "x"},
      {"\xc3\x28", "\xef\xbf\xbd("},
      {std::string("a\0b\x07\x01" "c", 6), "abc"},
      {"a\x7f", "a\x7f"},
      {"a\tb", "a\tb"},
      {"\x1bPq data\x1b\\", "q data"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(PlainOutput::text(Bytes::fromText(input)), expected) << input;
}

TypedInput typeChunks(const std::vector<std::string>& chunks) {
  TypedInput input;
  for (const auto& chunk : chunks) input.record(Bytes::fromText(chunk), qv::Timestamp{});
  return input;
}

TEST(TypedInputTest, CountsSlashCommandsNotOrdinaryText) {
  struct Case {
    std::vector<std::string> chunks;
    std::int64_t commands;
    std::optional<std::string> lastCommand;
  };
  const std::vector<Case> cases{
      {{"/help\r"}, 1, "/help"},
      {{"/", "h", "e", "l", "p", "\r"}, 1, "/help"},
      {{"ls -la\r"}, 0, std::nullopt},
      {{"/" + std::string(70, 'a') + "\r"}, 0, std::nullopt},
      {{"/he\tlp\r"}, 1, "/help"},
      {{"/a b \r"}, 1, "/a b"},
      {{"  /x\r"}, 0, std::nullopt},
      {{"/\x7fx\r"}, 0, std::nullopt},
      {{"/x\x15/y\r"}, 1, "/y"},
      {{"/\x1b[Ax\r"}, 1, "/x"},
  };
  for (const auto& testCase : cases) {
    const auto input = typeChunks(testCase.chunks);
    EXPECT_EQ(input.commands, testCase.commands) << testCase.chunks[0];
    EXPECT_EQ(input.lastCommand, testCase.lastCommand) << testCase.chunks[0];
  }
  const auto accented = typeChunks({"/\xc3\xa9\x7f"});
  EXPECT_EQ(accented.command, std::vector<std::uint8_t>{'/'});
  auto longLine = typeChunks({"/" + std::string(64, 'a')});
  EXPECT_EQ(longLine.otherLength, 65);
  EXPECT_TRUE(longLine.command.empty());
}

TEST(TypedInputTest, CountsInterruptsByChunk) {
  struct Case {
    std::vector<std::string> chunks;
    std::int64_t escapes;
    std::int64_t otherLength;
  };
  const std::vector<Case> cases{
      {{"\x1b"}, 1, 0},
      {{"\x1b\x1b"}, 2, 0},
      {{"\x1b[A"}, 0, 0},
      {{"\x03"}, 1, 0},
      {{"a\x03"}, 0, 0},
      {{"\x1b", "[A"}, 1, 2},
      {{"\x1b]0;t\x07"}, 0, 0},
      {{"\x1b]0;t\x1b\\"}, 0, 0},
  };
  for (const auto& testCase : cases) {
    const auto input = typeChunks(testCase.chunks);
    EXPECT_EQ(input.escapes, testCase.escapes) << testCase.chunks[0];
    EXPECT_EQ(input.otherLength, testCase.otherLength) << testCase.chunks[0];
    EXPECT_EQ(input.lastEscapeAt.has_value(), testCase.escapes > 0);
  }
}

TEST(TerminalTitleTest, ReadsOnlyTitleCommands) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"2;  Build  ", "Build"}, {"0;", std::nullopt}, {"3;x", std::nullopt},
      {"02;x", std::nullopt},   {"2", std::nullopt},  {"1;a;b", "a;b"},
  };
  for (const auto& [payload, title] : cases) EXPECT_EQ(terminalTitle(payload), title) << payload;
  EXPECT_EQ(terminalTitle("0;" + std::string(300, 'x'))->size(), 256U);
}

}  // namespace
}  // namespace qv::terminal
