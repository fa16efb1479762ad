// Tests of single lines of an AI tool's screen: spinner status lines, timers, rules, key hints, cursors,
// more-lines hints, navigation options of a question form and collapsed output.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::domain::ToolScreen {

inline constexpr std::array<std::string_view, 13> keyHintWords = {
    "enter",  "esc",  "tab",    "ctrl",   "shift",  "space",  "arrow",
    "return", "ввод", "escape", "пробел", "press ", "нажмите"};

struct Status {
  // Up to and including the ellipsis.
  std::string status;
  // The text inside the parentheses after it.
  std::optional<std::string> details;
  friend bool operator==(const Status&, const Status&) = default;
};

// A spinner glyph, at most three words up to an ellipsis, then nothing or a parenthesised remark.
// (Also asked for as "progress in" a line.)
std::optional<Status> statusLine(std::string_view line);
// A line with a duration such as "12s" or "300ms" led by a spinner or bullet glyph, or a key hint with
// one; never a line ending in "?". (Also asked for as a timer line.)
bool isActivityLine(std::string_view line);
// At least three rule characters and nothing else. (Also asked for as a rule line.)
bool isRule(std::string_view line);
// Any of the key-hint words anywhere in the lower-cased line, also inside a longer word.
bool isKeyHint(std::string_view line);
// Empty, a status, activity or rule line, a line led by a cursor glyph, or a key hint.
// (Also asked for as a chrome line.)
bool isChrome(std::string_view line);
std::vector<std::string> trimmingTrailingChrome(const std::vector<std::string>& lines);
// "↑", "↓", "↓ 12 more lines", "↑ 3 more l ↓". (Also asked for as a more-lines marker.)
bool isMoreLinesHint(std::string_view text);
// "Next", "Back", "Cancel", "Type something." and the like below a question form's options.
// (Also asked for as a footer note.)
bool isNavigationOption(std::string_view title);
// "[… 12 lines]" or "… 3 lines hidden". (Also asked for as a hidden-lines note.)
bool isCollapsedOutput(std::string_view line);
bool mentionsNavigation(std::string_view line);
bool isProgressLine(std::string_view line);

}  // namespace qv::domain::ToolScreen
