// The detector's cutting of the chrome at a screen's bottom, the gathering of a question's text, and the
// reading of the command an approval proposes.
#include <algorithm>

#include "core/Text.h"
#include "domain/PlainText.h"
#include "domain/RequestDetector.h"
#include "domain/ToolScreen.h"
#include "domain/detail/DetectorText.h"
#include "domain/detail/ScreenPattern.h"

namespace qv::domain {

using namespace detail;

namespace {

const GlyphSet& formTabGlyphs() {
  static const GlyphSet glyphs{"←", "☐", "☒", "☑", "✔", "✓"};
  return glyphs;
}
const GlyphSet& openingQuotes() {
  static const GlyphSet glyphs{"\"", "'", "`", "«", "“", "(", "["};
  return glyphs;
}
const GlyphSet& boxEdgeGlyphs() {
  static const GlyphSet glyphs{"│", "┃", "|", "├", "┤", "└", "┘", "─"};
  return glyphs;
}

bool isHintLine(std::string_view raw) {
  return ToolScreen::isKeyHint(raw) || ToolScreen::isRule(raw) || ToolScreen::isActivityLine(raw) ||
         ToolScreen::statusLine(raw);
}

// The characters before the first white-space character.
std::int64_t firstWordLength(std::string_view text) {
  std::int64_t count = 0;
  for (auto character : graphemes(text)) {
    if (isWhite(character)) break;
    ++count;
  }
  return count;
}

RequestDetector::Lines sliceLines(const RequestDetector::Lines& lines, std::size_t from, std::size_t to) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to)};
}

}  // namespace

RequestDetector::Lines RequestDetector::dropFooter(const Lines& lines) {
  std::size_t kept = lines.size();
  bool hintDropped = false;
  while (kept > 0) {
    const auto& last = lines[kept - 1];
    const Line* previous = kept > 1 ? &lines[kept - 2] : nullptr;
    if (numberedOption(last.clean)) break;
    if (previous) {
      if (const auto option = numberedOption(previous->clean))
        if (const auto split = columns(option->text))
          if (const auto offset = characterOffset(previous->raw, split->second);
              offset && *offset == indent(last.raw))
            break;
    }
    if (ToolScreen::isChrome(last.raw) || isDotStatusLine(last.clean) || isDecorLine(last.raw)) {
      hintDropped = hintDropped || ToolScreen::isKeyHint(last.raw);
      --kept;
      continue;
    }
    if (kept == lines.size() && previous && ToolScreen::isKeyHint(previous->raw) &&
        words(last.clean).size() < 4) {
      --kept;
      continue;
    }
    if (ToolScreen::isMoreLinesHint(last.raw) && hasDigit(last.clean)) {
      --kept;
      continue;
    }
    if (hintDropped && ToolScreen::isNavigationOption(last.raw)) {
      --kept;
      continue;
    }
    break;
  }
  return sliceLines(lines, 0, kept);
}

RequestDetector::Lines RequestDetector::dropHintLines(const Lines& lines) {
  auto kept = lines.size();
  while (kept > 0 && isHintLine(lines[kept - 1].raw)) --kept;
  return sliceLines(lines, 0, kept);
}

std::int64_t RequestDetector::screenWidthOf(const Lines& lines) {
  std::int64_t widest = 0;
  for (const auto& line : lines) widest = std::max(widest, line.screenWidth);
  return widest;
}

std::optional<std::string> RequestDetector::joinLines(const Lines& lines, std::int64_t width) {
  std::string text;
  bool glued = false;
  for (const auto& line : lines) {
    if (!text.empty() && !glued) text += ' ';
    text += line.clean;
    // A long token the terminal wrapped at the screen's edge goes on without a space.
    glued = width >= 1 && RequestDetector::width(line.raw) >= width && !contains(line.clean, " ");
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::string RequestDetector::paragraph(std::size_t endingAt, const Lines& lines) {
  const auto screen = screenWidthOf(lines);
  auto top = endingAt;
  while (top >= 1) {
    const auto& upper = lines[top - 1];
    const auto& line = lines[top];
    if (ToolScreen::isKeyHint(upper.raw) || line.blankAbove) break;
    const auto upperCharacters = graphemes(upper.raw);
    if (std::none_of(upperCharacters.begin(), upperCharacters.end(),
                     [](std::string_view c) { return isLetterOrNumber(c); }))
      break;
    if (upper.clean.ends_with('?') || upper.clean.ends_with('.')) break;
    const auto upperBlanks = leadingBlanks(upper.raw);
    const auto lineBlanks = leadingBlanks(line.raw);
    if (upperBlanks == lineBlanks) {
      auto opener = graphemes(line.clean);
      std::size_t skip = 0;
      while (skip < opener.size() && openingQuotes().contains(opener[skip])) ++skip;
      const bool lowerStart = skip < opener.size() && isLetter(opener[skip]) &&
                              qv::text::lower(opener[skip]) == opener[skip] &&
                              qv::text::upper(opener[skip]) != opener[skip];
      const auto upperEnd = lastCharacter(upper.clean);
      if (!(lowerStart && (isLetter(upperEnd) || upperEnd == ","))) break;
    } else if (upperBlanks > lineBlanks) {
      break;
    }
    const auto upperWidth = width(upper.raw);
    if (4 * upperWidth < 3 * screen && screen >= upperWidth + 1 + firstWordLength(line.clean)) break;
    --top;
    if (startsWithAny(trimmed(upper.raw), bulletGlyphs()) || top == 0 || endingAt - top == 4) break;
  }
  const auto text = joinLines(sliceLines(lines, top, endingAt + 1), screen);
  return dropBullet(text.value_or(""));
}

std::optional<std::string> RequestDetector::subject(std::size_t above, const Lines& lines) {
  for (auto index = above; index-- > 0 && above - index <= 12;) {
    const auto& line = lines[index];
    if (line.clean.ends_with('?')) return paragraph(index, lines);
    const auto raw = trimmed(line.raw);
    if (startsWithAny(raw, bulletGlyphs()) && !ToolScreen::isChrome(line.raw) && !contains(line.raw, " · "))
      break;
  }
  for (auto index = above; index-- > 0;) {
    const auto& line = lines[index];
    const auto raw = trimmed(line.raw);
    if (raw.empty() || ToolScreen::statusLine(raw) || ToolScreen::isActivityLine(raw) ||
        ToolScreen::isRule(raw) || ToolScreen::isKeyHint(raw) || raw.starts_with("❯") ||
        raw.starts_with(">") || raw.starts_with("›"))
      continue;
    if (!isLabelAndWord(line.clean)) return line.clean;
  }
  return std::nullopt;
}

std::optional<std::size_t> RequestDetector::formQuestionIndex(std::size_t above, const Lines& lines) {
  auto shell = above;
  for (auto index = above; index-- > 0 && above - index <= 80;)
    if (lines[index].clean.starts_with("$ ")) {
      shell = index;
      break;
    }
  auto isLabelLine = [&](std::size_t index) {
    const auto& clean = lines[index].clean;
    const auto separator = clean.find(": ");
    if (separator == std::string::npos) return false;
    const auto label = std::string_view(clean).substr(0, separator);
    const auto count = words(label).size();
    if (count < 1 || count > 2) return false;
    const auto characters = graphemes(label);
    if (characters.empty() || !isLetter(characters[0]) || qv::text::upper(characters[0]) != characters[0] ||
        qv::text::lower(characters[0]) == characters[0])
      return false;
    return std::all_of(characters.begin(), characters.end(),
                       [](std::string_view c) { return c == " " || isLetter(c); });
  };
  const auto lowest = std::max<std::int64_t>(static_cast<std::int64_t>(shell) - 9, 0);
  for (auto index = static_cast<std::int64_t>(above) - 2; index >= lowest; --index) {
    const auto at = static_cast<std::size_t>(index);
    if (lines[at].clean.ends_with('?') && !isLabelLine(at) && at + 1 < lines.size() && isLabelLine(at + 1))
      return at;
  }
  return std::nullopt;
}

std::optional<std::string> RequestDetector::textBelowTabs(std::size_t above, const Lines& lines) {
  for (auto index = above; index-- > 0 && above - index <= 5;) {
    if (!startsWithAny(trimmed(lines[index].raw), formTabGlyphs())) continue;
    if (index + 1 >= above) return std::nullopt;
    return joinLines(sliceLines(lines, index + 1, above), screenWidthOf(lines));
  }
  return std::nullopt;
}

std::optional<std::string> RequestDetector::boxedText(const std::vector<std::string>& texts) {
  static const GlyphSet edges{"│", "┃", "|", "─", "━", " ", "\t"};
  const auto corner =
      std::find_if(texts.begin(), texts.end(), [](const std::string& text) { return contains(text, "┌"); });
  if (corner == texts.end()) return std::nullopt;
  const auto column = characterOffset(*corner, "┌").value_or(0);
  if (column == 0) return std::nullopt;
  std::vector<std::string> inside;
  for (auto text = corner + 1; text != texts.end(); ++text) {
    if (characterCount(*text) <= column) break;
    const auto rest = trimmed(dropCharacters(*text, static_cast<std::size_t>(column)));
    if (rest.empty() || !boxEdgeGlyphs().contains(firstCharacter(rest))) break;
    if (contains(*text, "✂")) continue;
    auto content = stripped(rest, edges);
    if (content.empty() && inside.empty()) continue;
    inside.push_back(std::move(content));
  }
  while (!inside.empty() && inside.back().empty()) inside.pop_back();
  if (inside.empty()) return std::nullopt;
  return joined(inside, "\n");
}

ProposedAction RequestDetector::proposedAction(const std::vector<std::string>& lines,
                                               std::string_view description) {
  if (auto block = bashCommandBlock(lines)) return ProposedActionCase::runCommand{std::move(*block)};
  if (auto found = command(description)) return ProposedActionCase::runCommand{std::move(*found)};
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (auto found = command(*line)) return ProposedActionCase::runCommand{std::move(*found)};
  return ProposedActionCase::other{std::string(description)};
}

std::optional<std::string> RequestDetector::bashCommandBlock(const std::vector<std::string>& lines) {
  std::vector<std::size_t> separators;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const auto line = trimmed(lines[index]);
    const auto characters = graphemes(line);
    if (characters.size() >= 8 &&
        std::all_of(characters.begin(), characters.end(), [](std::string_view c) { return c == "╌"; }))
      separators.push_back(index);
  }
  if (separators.size() < 2) return std::nullopt;
  const auto start = separators[separators.size() - 2];
  const auto end = separators.back();
  bool headed = false;
  for (auto index = start >= 6 ? start - 6 : 0; index < start && !headed; ++index)
    headed = PlainText::trimFrame(lines[index]).starts_with("Bash command");
  if (!headed) return std::nullopt;
  std::vector<std::string> parts;
  for (auto index = start + 1; index < end; ++index)
    if (const auto part = PlainText::trimFrame(lines[index]); !part.empty()) parts.emplace_back(part);
  if (parts.empty()) return std::nullopt;
  return joined(parts, " ");
}

std::optional<std::string> RequestDetector::command(std::string_view text) {
  static const GlyphSet shellToolNames{"bash",       "shell",   "sh",   "zsh",     "run",
                                       "runcommand", "command", "exec", "execute", "terminal"};
  static const GlyphSet shellCallNames{"shell", "bash", "run_shell_command"};
  static constexpr std::string_view prefixes[] = {
      "run command:", "run:",           "command:",   "execute:", "executing:",
      "running:",     "shell command:", "выполнить:", "команда:"};
  static const ScreenPattern counter(R"(\s{2,}\d+ of \d+\s*$)");
  auto nonEmpty = [](std::string found) -> std::optional<std::string> {
    if (found.empty()) return std::nullopt;
    return found;
  };
  std::string line(PlainText::trimFrame(text));
  if (line.starts_with("⎿")) line = trimmed(std::string_view(line).substr(std::string_view("⎿").size()));
  if (line.starts_with("$ ")) return nonEmpty(trimmed(std::string_view(line).substr(2)));
  if (const auto open = line.find('('); open != std::string::npos && line.ends_with(')')) {
    if (shellToolNames.contains(qv::text::lower(std::string_view(line).substr(0, open))))
      return nonEmpty(trimmed(std::string_view(line).substr(open + 1, line.size() - open - 2)));
  }
  if (line.starts_with("? ")) {
    const auto rest = trimmed(std::string_view(line).substr(2));
    if (const auto space = rest.find(' ');
        space != std::string::npos &&
        shellCallNames.contains(qv::text::lower(std::string_view(rest).substr(0, space)))) {
      std::string call = rest.substr(space);
      if (const auto match = counter.find(call)) call = match->before;
      auto characters = graphemes(call);
      while (!characters.empty() && (characters.back() == "←" || isWhite(characters.back())))
        characters.pop_back();
      std::string kept;
      for (auto character : characters) kept += character;
      return nonEmpty(trimmed(kept));
    }
  }
  const auto lowered = qv::text::lower(line);
  for (auto prefix : prefixes)
    if (lowered.starts_with(prefix)) {
      // Lower-casing may change lengths; the prefixes are the line's first characters either way.
      return nonEmpty(trimmed(dropCharacters(line, static_cast<std::size_t>(characterCount(prefix)))));
    }
  return std::nullopt;
}

}  // namespace qv::domain
