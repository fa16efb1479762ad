// Telling chrome and write-in option lines from a tool's content.
#include "domain/ToolChrome.h"

#include <algorithm>
#include <array>

#include "core/Text.h"
#include "domain/RequestDetector.h"
#include "domain/TerminalPrompt.h"
#include "domain/detail/DetectorText.h"

namespace qv::domain::ToolChrome {

using namespace detail;

bool isChrome(std::string_view line) {
  static constexpr std::array<std::string_view, 17> phrases = {
      "for shortcuts",   "shift+tab to cycle", "for agents",     "esc to interrupt",      "esc to cancel",
      "enter to select", "enter to confirm",   "tab/arrow keys", "to navigate",           "auto mode on",
      "manual mode on",  "accept edits on",    "plan mode on",   "bypass permissions on", "ctrl+t to",
      "ctrl+o to",       "ctrl+r to"};
  const auto trimmedLine = trimmed(line);
  const auto characters = graphemes(trimmedLine);
  if (std::none_of(characters.begin(), characters.end(),
                   [](std::string_view c) { return isLetterOrNumber(c); }))
    return true;
  const auto lowered = qv::text::lower(trimmedLine);
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return contains(lowered, phrase); });
}

bool isWriteInOption(std::string_view line) {
  static const GlyphSet cursors{"❯", "›", ">", "▸", "▶", " "};
  static const GlyphSet titleMarks{" ", "☐", "☑", "✔", "✓"};
  const auto text = trimmed(line);
  const auto characters = graphemes(text);
  std::size_t at = 0;
  while (at < characters.size() && cursors.contains(characters[at])) ++at;
  auto rest = std::string_view(text).substr(
      at < characters.size() ? static_cast<std::size_t>(characters[at].data() - text.data()) : text.size());
  if (const auto mark = RequestDetector::checkboxMark(rest)) {
    rest.remove_prefix(mark->size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
  }
  const auto restCharacters = graphemes(rest);
  std::size_t index = 0;
  std::string number;
  while (index < restCharacters.size() && isNumber(restCharacters[index])) number += restCharacters[index++];
  if (number.empty() || index >= restCharacters.size()) return false;
  if (restCharacters[index] != "." && restCharacters[index] != ")") return false;
  ++index;
  while (index < restCharacters.size() && restCharacters[index] == " ") ++index;
  if (index < restCharacters.size() && restCharacters[index] == "[") {
    for (std::size_t look = index; look < restCharacters.size() && look < index + 4; ++look)
      if (restCharacters[look] == "]") {
        index = look + 1;
        break;
      }
  }
  while (index < restCharacters.size() && titleMarks.contains(restCharacters[index])) ++index;
  std::string title;
  for (; index < restCharacters.size(); ++index) title += restCharacters[index];
  return TerminalPrompt::Option{number, title, std::nullopt, std::nullopt}.isWriteIn();
}

std::optional<std::string> lastContentLine(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (!isChrome(*line)) return *line;
  return std::nullopt;
}

std::optional<std::string> trimmingTrailer(std::string_view text) {
  auto lines = splitKeepingEmpty(text, "\n");
  while (!lines.empty() && (isChrome(lines.back()) || isWriteInOption(lines.back()))) lines.pop_back();
  if (lines.empty()) return std::nullopt;
  std::string kept;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    if (index > 0) kept += '\n';
    kept += lines[index];
  }
  return kept;
}

}  // namespace qv::domain::ToolChrome
