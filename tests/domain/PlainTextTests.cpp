// Screen text cleanup: escape sequences, control characters, overwritten lines and frame trimming.
#include <gtest/gtest.h>

#include "domain/PlainText.h"

namespace qv::domain {
namespace {

TEST(PlainText, CleanDropsEscapesAndControls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x1b[1;32mok\x1b[0m", "ok"},
      {"\x1b]0;title\atext", "text"},
      {"\x1b]8;;link\x1b\\label", "label"},
      {"\x1bPq#0\x1b\\x", "x"},
      // A BEL does not end a device-control string.
      {"\x1bPa\ab\x1b\\x", "x"},
      // After the ESC that ends a string, anything but a backslash is read again.
      {"\x1b]0;t\x1b"
       "Az",
       "Az"},
      {"\x1b]0;t\x1b\x1b[1mz", "z"},
      {"\x1b(B", "B"},
      {"\x1b\x1b[1mz", "[1mz"},
      {"a\x1b[", "a"},
      {"a\x1b]0;never ended", "a"},
      {"a\x1b_never ended", "a"},
      {"ab\x1b", "ab"},
      {std::string("a\0b", 3), "ab"},
      {"a\x7f\xc2\x85"
       "b",
       "ab"},
      {"a\tb\u200b", "a\tb\u200b"},
      {"caf\xc3", "caf\xc3"},
      {"10%\r20%\r30%", "30%"},
      {"abc\r", ""},
      {"a\r\nb", "a\nb"},
      {"a\n\nb", "a\n\nb"},
      // CR CR LF leaves one CR LF pair: a single character that neither ends the line nor counts as a CR.
      {"a\r\r\nb", "a\r\nb"},
      {"x\ry\r\r\nb", "y\r\nb"},
  };
  for (const auto& [input, cleaned] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(PlainText::clean(input), cleaned);
  }
}

TEST(PlainText, TrimFrameKeepsOptionsAndFieldMarks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"│ -x │", "-x"},
      {"- item", "item"},
      {"--> next", "next"},
      {"----", ""},
      {"--force", "--force"},
      {"❯ 1. Yes", "1. Yes"},
      {"**bold**", "bold"},
      {"word**", "word"},
      {"Name *", "Name *"},
      {"│ Name ** │", "Name **"},
      {"   *  ", ""},
      {"● Done ●", "Done"},
      {"\u00a0\u3000›  ok -", "ok"},
      // A glyph with a combining mark is no longer the glyph.
      {"\u2502\u0301 a", "\u2502\u0301 a"},
  };
  for (const auto& [line, trimmed] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(PlainText::trimFrame(line), trimmed);
  }
}

TEST(PlainText, LinesAreTheNonEmptyTrimmedLines) {
  EXPECT_EQ(PlainText::lines("╭──────╮\n│ Do it? │\n╰──────╯\n"), std::vector<std::string>{"Do it?"});
  EXPECT_EQ(PlainText::lines("\x1b[2K> a\r\n\n - b -\n"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace qv::domain
