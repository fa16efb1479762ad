// The generic screen readers: cleanup, frame trimming, option and button lines, and the bottom-of-screen
// detection of menus, yes/no questions and input prompts.
#include "domain/ScreenRequest.h"

#include <algorithm>
#include <array>

#include "core/Text.h"
#include "domain/detail/TextScan.h"

namespace qv::domain {

std::optional<DetectedOption> readNumberedOption(std::string_view line) {
  const std::string trimmed(PlainText::trimFrame(line));
  std::string_view rest = trimmed;
  constexpr std::array<std::string_view, 6> cursors = {"\u276F", "\u203A", ">", "\u2192", "\u25B8", "\u25B6"};
  for (auto cursor : cursors)
    if (rest.starts_with(cursor)) {
      rest.remove_prefix(cursor.size());
      break;
    }
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits == 4 || digits + 1 >= rest.size()) return std::nullopt;
  if (rest[digits] != '.' && rest[digits] != ')') return std::nullopt;
  if (rest[digits + 1] != ' ') return std::nullopt;
  const auto text = qv::text::trimSpaces(rest.substr(digits + 2));
  if (text.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (std::size_t index = 0; index < digits; ++index) number = number * 10 + (rest[index] - '0');
  return DetectedOption{number, text, std::nullopt, std::nullopt, std::nullopt};
}

std::optional<std::vector<std::string>> readButtonRow(std::string_view line) {
  std::vector<std::string> cells;
  for (auto piece : detail::splitKeepingEmpty(line, "  ")) {
    auto cell = qv::text::trimSpaces(piece);
    if (cell.empty()) continue;
    if (cell.find_first_of(".,:;?!$#/") != std::string::npos) return std::nullopt;
    std::size_t words = 0;
    for (auto word : detail::splitKeepingEmpty(cell, " "))
      if (!word.empty()) ++words;
    if (words > 3) return std::nullopt;
    cells.push_back(std::move(cell));
  }
  if (cells.size() < 2) return std::nullopt;
  return cells;
}

std::optional<AgyScreen> AgyScreen::read(std::string_view) {
  return std::nullopt;
}
std::optional<GrokPanel> GrokPanel::read(std::string_view) {
  return std::nullopt;
}

namespace {

// A numbered menu at the bottom of the window: options numbered 1, 2, … with at most `looseLines` other
// lines between two of them, and the nearest other line above the first as the question.
std::optional<DetectedRequest> readMenu(const std::vector<std::string>& lines, std::size_t windowStart,
                                        std::size_t looseLines) {
  // The menu must end the screen: below its last option only a few footer lines, none of them a shell
  // prompt (a numbered list in a command's output is not a question).
  std::size_t index = lines.size();
  std::optional<DetectedOption> bottom;
  while (index > windowStart && !bottom) {
    bottom = readNumberedOption(lines[--index]);
    if (bottom) break;
    const auto& footer = lines[index];
    if (lines.size() - index > looseLines || footer.ends_with('$') || footer.ends_with('%') ||
        footer.ends_with('#') || footer.ends_with('>'))
      return std::nullopt;
  }
  if (!bottom) return std::nullopt;
  std::vector<DetectedOption> options{*bottom};
  std::vector<std::string> loose;
  while (options.front().number > 1 && index > windowStart) {
    --index;
    if (auto option = readNumberedOption(lines[index]);
        option && option->number == options.front().number - 1) {
      if (!loose.empty()) {
        std::reverse(loose.begin(), loose.end());
        std::string detail;
        for (const auto& line : loose) detail += (detail.empty() ? "" : "\n") + line;
        option->detail = detail;
        loose.clear();
      }
      options.insert(options.begin(), *option);
      continue;
    }
    if (loose.size() == looseLines) return std::nullopt;
    loose.push_back(lines[index]);
  }
  if (options.front().number != 1 || options.size() < 2) return std::nullopt;
  std::string question;
  if (index > 0) question = lines[index - 1];
  return DetectedRequestCase::choice{question, std::move(options)};
}

std::optional<DetectedRequest> readYesNo(const std::vector<std::string>& lines, std::size_t count) {
  constexpr std::array<std::pair<std::string_view, std::pair<std::string_view, std::string_view>>, 4> marks =
      {{
          {"(y/n)", {"y", "n"}},
          {"[y/n]", {"y", "n"}},
          {"(yes/no)", {"yes", "no"}},
          {"[yes/no]", {"yes", "no"}},
      }};
  for (std::size_t seen = 0; seen < count && seen < lines.size(); ++seen) {
    const auto& line = lines[lines.size() - 1 - seen];
    const auto lowered = qv::text::lower(line);
    for (const auto& [mark, replies] : marks)
      if (lowered.find(mark) != std::string::npos)
        return DetectedRequestCase::approval{
            DetectedApproval{ProposedActionCase::other{line},
                             line,
                             ApprovalRisk::medium,
                             DetectionConfidence::heuristic,
                             ApprovalReplies{std::string(replies.first), std::string(replies.second)},
                             {},
                             std::nullopt}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<DetectedRequest> RequestDetector::detect(std::string_view screen) const {
  const auto cleaned = PlainText::clean(screen);
  std::vector<std::string> lines;
  for (auto line : detail::splitKeepingEmpty(cleaned, "\n"))
    if (auto trimmed = PlainText::trimFrame(line); !trimmed.empty()) lines.emplace_back(trimmed);
  if (lines.empty()) return std::nullopt;
  const auto depth = static_cast<std::size_t>(std::max<std::int64_t>(scanDepth, 0));
  const std::size_t windowStart = lines.size() > depth ? lines.size() - depth : 0;
  if (auto menu = readMenu(lines, windowStart,
                           static_cast<std::size_t>(std::max<std::int64_t>(descriptionWindow, 0))))
    return menu;
  if (auto yesNo = readYesNo(lines, static_cast<std::size_t>(std::max<std::int64_t>(questionWindow, 0))))
    return yesNo;
  const auto& last = lines.back();
  if (last.ends_with('?') || last.ends_with(':'))
    return DetectedRequestCase::input{SessionWordingCase::tool{last}};
  return std::nullopt;
}

}  // namespace qv::domain
