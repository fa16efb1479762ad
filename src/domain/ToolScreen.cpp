// The line classifiers of tool screens.
#include "domain/ToolScreen.h"

#include <algorithm>
#include <unordered_set>

#include "core/Text.h"
#include "domain/detail/ScreenPattern.h"
#include "domain/detail/TextScan.h"

namespace qv::domain::ToolScreen {

namespace {

using Set = std::unordered_set<std::string_view>;

const Set& spinnerGlyphs() {
  static const Set glyphs{"·", "✢", "✳", "✶", "✻", "✽", "*"};
  return glyphs;
}
const Set& bulletGlyphs() {
  static const Set glyphs{"▣", "▪", "◼", "■", "⏺", "●", "◐", "◓"};
  return glyphs;
}
const Set& cursorGlyphs() {
  static const Set glyphs{"❯", ">", "›"};
  return glyphs;
}
const Set& ruleCharacters() {
  static const Set glyphs{"─", "━", "═", "-", "—", "_"};
  return glyphs;
}

std::string_view firstCharacter(std::string_view text) {
  if (text.empty()) return {};
  const auto boundaries = detail::graphemeBoundaries(text.substr(0, std::min<std::size_t>(text.size(), 64)));
  return text.substr(0, boundaries.size() > 1 ? boundaries[1] : text.size());
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::size_t wordCount(std::string_view text) {
  std::size_t words = 0;
  for (auto piece : detail::splitKeepingEmpty(text, " "))
    if (!piece.empty()) ++words;
  return words;
}

}  // namespace

std::optional<Status> statusLine(std::string_view line) {
  const auto trimmed = qv::text::trimSpaces(line);
  const auto first = firstCharacter(trimmed);
  if (first.empty() || !spinnerGlyphs().contains(first)) return std::nullopt;
  const auto rest = qv::text::trimSpaces(std::string_view(trimmed).substr(first.size()));
  const auto ellipsis = rest.find("…");
  if (ellipsis == std::string::npos) return std::nullopt;
  const auto end = ellipsis + std::string_view("…").size();
  Status status{rest.substr(0, end), std::nullopt};
  if (wordCount(status.status) > 3) return std::nullopt;
  const auto after = qv::text::trimSpaces(std::string_view(rest).substr(end));
  if (after.empty()) return status;
  if (!after.starts_with('(') || !after.ends_with(')') || after.size() < 2) return std::nullopt;
  status.details = after.substr(1, after.size() - 2);
  return status;
}

bool isActivityLine(std::string_view line) {
  static const detail::ScreenPattern duration(R"(\b\d+(\.\d+)?m?s\b)");
  const auto trimmed = qv::text::trimSpaces(line);
  if (trimmed.empty() || trimmed.ends_with('?') || !duration.contains(trimmed)) return false;
  const auto first = firstCharacter(trimmed);
  return spinnerGlyphs().contains(first) || bulletGlyphs().contains(first) || isKeyHint(line);
}

bool isRule(std::string_view line) {
  const auto trimmed = qv::text::trimSpaces(line);
  const auto characters = detail::graphemes(trimmed);
  if (characters.size() < 3) return false;
  return std::all_of(characters.begin(), characters.end(),
                     [](std::string_view character) { return ruleCharacters().contains(character); });
}

bool isKeyHint(std::string_view line) {
  const auto lowered = qv::text::lower(line);
  return std::any_of(keyHintWords.begin(), keyHintWords.end(),
                     [&](std::string_view word) { return contains(lowered, word); });
}

bool isChrome(std::string_view line) {
  const auto trimmed = qv::text::trimSpaces(line);
  return trimmed.empty() || statusLine(trimmed) || isActivityLine(trimmed) || isRule(trimmed) ||
         cursorGlyphs().contains(firstCharacter(trimmed)) || isKeyHint(trimmed);
}

std::vector<std::string> trimmingTrailingChrome(const std::vector<std::string>& lines) {
  auto end = lines.size();
  while (end > 0 && isChrome(lines[end - 1])) --end;
  return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(end)};
}

bool isMoreLinesHint(std::string_view text) {
  static const detail::ScreenPattern whole(R"(\d+ more lines?)");
  static const detail::ScreenPattern leading(R"(\d+ more l(i(n(es?)?)?)?)");
  const auto trimmed = qv::text::trimSpaces(text);
  const auto first = firstCharacter(trimmed);
  if (first != "↑" && first != "↓") return false;
  const auto rest = qv::text::trimSpaces(std::string_view(trimmed).substr(first.size()));
  if (rest.empty() || whole.matchesWhole(rest)) return true;
  const auto match = leading.matchAtStart(rest);
  if (!match) return false;
  const auto after = qv::text::trimSpaces(std::string_view(rest).substr(match->matched.size()));
  return after.empty() || after.ends_with("↓") || after.ends_with("↑");
}

bool isNavigationOption(std::string_view title) {
  static const Set options{"chat about this", "type something", "next", "back", "cancel"};
  // Both dash forms are stripped: tools draw the separator before these titles either way.
  static const Set strippable{".", "·", "•", "-", "—", "─"};
  const auto lowered = qv::text::lower(qv::text::trimSpaces(title));
  const auto characters = detail::graphemes(lowered);
  std::size_t first = 0;
  std::size_t last = characters.size();
  while (first < last && strippable.contains(characters[first])) ++first;
  while (last > first && strippable.contains(characters[last - 1])) --last;
  std::string inner;
  for (auto index = first; index < last; ++index) inner += characters[index];
  const auto normalised = qv::text::trimSpaces(inner);
  return options.contains(normalised) || isMoreLinesHint(title) || normalised.starts_with("notes:");
}

bool isCollapsedOutput(std::string_view line) {
  static const detail::ScreenPattern lines(R"(\[… ?\d+ lines?\])");
  const auto lowered = qv::text::trimSpaces(qv::text::lower(line));
  if (lines.contains(lowered)) return true;
  return (lowered.starts_with("...") || lowered.starts_with("…")) &&
         (contains(lowered, "hidden") || contains(lowered, "not shown") || contains(lowered, "not show"));
}

bool mentionsNavigation(std::string_view line) {
  return contains(qv::text::lower(line), "navigate");
}

bool isProgressLine(std::string_view line) {
  return statusLine(line).has_value() || isActivityLine(line);
}

}  // namespace qv::domain::ToolScreen
