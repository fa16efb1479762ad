// The detector's screen lines, the tests it applies to one line, and the reading of option lines.
#include <algorithm>
#include <charconv>

#include "core/Text.h"
#include "domain/PlainText.h"
#include "domain/RequestDetector.h"
#include "domain/ToolScreen.h"
#include "domain/detail/DetectorText.h"
#include "domain/detail/ScreenPattern.h"

namespace qv::domain {

using namespace detail;

namespace {

const GlyphSet& pointerGlyphs() {
  static const GlyphSet glyphs{"❯", "›", ">", "→", "▶", "»", "*", "•", "●"};
  return glyphs;
}
const GlyphSet& scrollArrows() {
  static const GlyphSet glyphs{"▲", "▼", "↑", "↓"};
  return glyphs;
}
const GlyphSet& columnBars() {
  static const GlyphSet glyphs{"│", "┃", "┌", "└", "├", "┆", "┊"};
  return glyphs;
}
const GlyphSet& frameLeadGlyphs() {
  static const GlyphSet glyphs{"│", "|", "╭", "╮", "╰", "╯", "─", "━", "┌", "┐",
                               "└", "┘", "├", "┤", "▄", "▀", "█", "┃", "┆", "┊"};
  return glyphs;
}

bool isSpinnerGlyph(std::string_view character) {
  const auto codePoint = firstCodePoint(character);
  if (codePoint < 0 || character.size() != static_cast<std::size_t>(codePoint < 0x80      ? 1
                                                                    : codePoint < 0x800   ? 2
                                                                    : codePoint < 0x10000 ? 3
                                                                                          : 4))
    return false;
  if ((codePoint >= 0x2801 && codePoint <= 0x2804) || (codePoint >= 0x2808 && codePoint <= 0x283F))
    return true;
  switch (codePoint) {
    case 0x2840:
    case 0x2880:
    case 0x28C0:
    case 0x28FF:
    case 0x28FE:
    case 0x28FD:
    case 0x28FB:
    case 0x28BF:
    case 0x287F:
    case 0x28DF:
    case 0x28EF:
    case 0x28F7:
      return true;
    default:
      break;
  }
  return (codePoint >= 0x25D0 && codePoint <= 0x25D3) || (codePoint >= 0x25F4 && codePoint <= 0x25F7) ||
         (codePoint >= 0x25F0 && codePoint <= 0x25F3) || (codePoint >= 0x2581 && codePoint <= 0x258F);
}

// The first run of letters of the lower-cased choice.
std::string firstLetterRun(std::string_view choice) {
  const auto lowered = qv::text::lower(choice);
  std::string run;
  for (auto character : graphemes(lowered)) {
    if (isLetter(character)) {
      run += character;
    } else if (!run.empty()) {
      break;
    }
  }
  return run;
}

bool hasAnyOf(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

}  // namespace

RequestDetector::Lines RequestDetector::screenLines(std::string_view screen) {
  static const ScreenPattern clock(R"(\s{3,}\d{1,2}:\d{2}(\s?[AP]M)?$)");
  const auto cleaned = PlainText::clean(screen);
  const auto rows = splitKeepingEmpty(cleaned, "\n");
  std::int64_t widest = 0;
  for (auto row : rows) widest = std::max(widest, width(row));
  Lines lines;
  bool blankAbove = false;
  for (auto row : rows) {
    std::string clean(PlainText::trimFrame(row));
    if (auto match = clock.find(clean)) clean = match->before;
    if (clean.empty()) {
      blankAbove = true;
      continue;
    }
    lines.push_back(Line{std::string(row), std::move(clean), widest, blankAbove});
    blankAbove = false;
  }
  return lines;
}

std::int64_t RequestDetector::width(std::string_view text) {
  auto characters = graphemes(text);
  while (!characters.empty() && isWhite(characters.back())) characters.pop_back();
  return static_cast<std::int64_t>(characters.size());
}

std::int64_t RequestDetector::indent(std::string_view text) {
  std::int64_t count = 0;
  for (auto character : graphemes(text)) {
    if (!isWhite(character) && !PlainText::isFrameGlyph(character) && !pointerGlyphs().contains(character))
      break;
    ++count;
  }
  return count;
}

std::int64_t RequestDetector::leadingBlanks(std::string_view text) {
  std::int64_t count = 0;
  while (static_cast<std::size_t>(count) < text.size() && (text[count] == ' ' || text[count] == '\t'))
    ++count;
  return count;
}

bool RequestDetector::isContentLine(std::string_view raw) {
  static const GlyphSet frame{"│", "|", "╭", "╮", "╰", "╯", "─", "━", "┌", "┐",
                              "└", "┘", "├", "┤", "▄", "▀", "█", " ", "\t"};
  const auto line = trimmed(raw);
  const auto first = firstCharacter(line);
  if (line.empty() || frameLeadGlyphs().contains(first) || isSpinnerGlyph(first)) return false;
  if (ToolScreen::statusLine(line) || ToolScreen::isActivityLine(line)) return false;
  const auto inner = trimmed(stripped(line, frame));
  const auto characters = graphemes(inner);
  const auto letters =
      std::count_if(characters.begin(), characters.end(), [](std::string_view c) { return isLetter(c); });
  return letters > 2 && !ToolScreen::isKeyHint(inner);
}

bool RequestDetector::isDecorLine(std::string_view raw) {
  static const ScreenPattern worked(R"(Worked for \d+(\.\d+)?(ms|s|m\d*s?|h\d*m?))");
  const auto line = trimmed(raw);
  if (line.starts_with("╰─") && line.ends_with("─╯") && hasLetter(line)) return true;
  if (line.starts_with("│ ❯") && line.ends_with("│")) return true;
  if (line.starts_with("╭─") && line.ends_with("─╮")) {
    const auto characters = graphemes(line);
    if (std::all_of(characters.begin() + 1, characters.end() - 1,
                    [](std::string_view c) { return c == "─"; }))
      return true;
  }
  return worked.matchesWhole(line);
}

bool RequestDetector::isDotStatusLine(std::string_view clean) {
  if (!isLetter(firstCharacter(clean))) return false;
  const auto pieces = words(clean);
  return pieces.size() >= 3 && pieces.size() <= 5 && pieces[1] == "·" && !hasAnyOf(clean, "?!.,:/");
}

bool RequestDetector::isPlainLabel(std::string_view raw, std::string_view clean) {
  const auto count = words(clean).size();
  return count >= 1 && count <= 3 && !numberedOption(clean) && !hasAnyOf(clean, ".,:;?!$#/()") &&
         !ToolScreen::isKeyHint(raw);
}

bool RequestDetector::isLabelAndWord(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto after = trimmed(text.substr(colon + 1));
  return !after.empty() && words(after).size() == 1 && !after.ends_with('?');
}

std::string RequestDetector::dropBullet(std::string_view text) {
  const auto first = firstCharacter(text);
  if (!bulletGlyphs().contains(first)) return std::string(text);
  return trimmed(text.substr(first.size()));
}

std::string RequestDetector::dropWarningMarks(std::string_view text) {
  static const GlyphSet marks{"△", "⚠", "!", " "};
  auto characters = graphemes(text);
  std::size_t first = 0;
  while (first < characters.size() && marks.contains(characters[first])) ++first;
  std::string rest;
  for (auto index = first; index < characters.size(); ++index) rest += characters[index];
  return trimmed(rest);
}

bool RequestDetector::approves(std::string_view choice) {
  static const GlyphSet words{"yes",     "y",         "ok",          "okay",      "allow",    "approve",
                              "proceed", "continue",  "accept",      "confirm",   "apply",    "run",
                              "да",      "разрешить", "подтвердить", "выполнить", "применить"};
  return words.contains(firstLetterRun(choice));
}

bool RequestDetector::rejects(std::string_view choice) {
  static const GlyphSet words{"no",    "n",         "cancel", "deny",     "reject",
                              "abort", "stop",      "skip",   "quit",     "exit",
                              "нет",   "отклонить", "отмена", "отменить", "пропустить"};
  return words.contains(firstLetterRun(choice));
}

std::optional<RequestDetector::NumberedOption> RequestDetector::numberedOption(std::string_view text) {
  auto rest = text;
  if (const auto first = firstCharacter(rest); pointerGlyphs().contains(first)) {
    rest.remove_prefix(first.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
  }
  const auto mark = checkboxMark(rest);
  if (mark) {
    rest.remove_prefix(mark->size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
  }
  const auto characters = graphemes(rest);
  std::size_t digits = 0;
  std::string number;
  while (digits < characters.size() && isNumber(characters[digits])) number += characters[digits++];
  if (digits == 0 || digits == characters.size()) return std::nullopt;
  std::int64_t value = 0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
  if (parsed.ec != std::errc{} || parsed.ptr != number.data() + number.size()) return std::nullopt;
  const auto punctuation = characters[digits];
  if (punctuation != ")" && punctuation != "." && punctuation != ":") return std::nullopt;
  if (digits + 1 < characters.size() && isNumber(characters[digits + 1])) return std::nullopt;
  const auto restStart = static_cast<std::size_t>(punctuation.data() + punctuation.size() - rest.data());
  auto body = cutSideColumn(trimmed(rest.substr(restStart)));
  if (body.empty()) return std::nullopt;
  return NumberedOption{value, mark ? *mark + " " + body : body};
}

std::optional<std::string> RequestDetector::checkboxMark(std::string_view text) {
  const auto characters = graphemes(text.substr(0, std::min<std::size_t>(text.size(), 16)));
  if (characters.empty()) return std::nullopt;
  if (characters[0] == "☐" || characters[0] == "☑" || characters[0] == "☒") return std::string(characters[0]);
  static const GlyphSet marks{" ", "x", "X", "*", "✓", "✔"};
  if (characters.size() >= 3 && characters[0] == "[" && marks.contains(characters[1]) && characters[2] == "]")
    return "[" + std::string(characters[1]) + "]";
  return std::nullopt;
}

std::string RequestDetector::cutSideColumn(std::string_view text) {
  const auto characters = graphemes(text);
  for (const auto character : characters) {
    if (!columnBars().contains(character)) continue;
    const auto before = text.substr(0, static_cast<std::size_t>(character.data() - text.data()));
    if (before.ends_with("  ")) return trimmed(before);
    break;
  }
  return std::string(text);
}

std::optional<std::pair<std::string, std::string>> RequestDetector::columns(std::string_view text) {
  const auto gap = text.find("  ");
  if (gap == std::string_view::npos) return std::nullopt;
  auto left = trimmed(text.substr(0, gap));
  auto right = trimmed(text.substr(gap + 2));
  if (left.empty() || right.empty()) return std::nullopt;
  return std::pair{std::move(left), std::move(right)};
}

RequestDetector::Lines RequestDetector::detailLines(std::size_t option, const Lines& lines) {
  const auto base = indent(lines[option].raw);
  std::optional<std::int64_t> detailColumn;
  if (const auto parsed = numberedOption(lines[option].clean))
    if (const auto split = columns(parsed->text))
      detailColumn = characterOffset(lines[option].raw, split->second);
  Lines collected;
  for (auto index = option + 1; index < lines.size() && collected.size() < 3; ++index) {
    const auto& line = lines[index];
    const auto lineIndent = indent(line.raw);
    if (lineIndent <= base || ToolScreen::isNavigationOption(line.raw)) break;
    const auto characters = graphemes(line.clean);
    if (std::all_of(characters.begin(), characters.end(),
                    [](std::string_view c) { return c == " " || scrollArrows().contains(c); }))
      break;
    if (ToolScreen::isKeyHint(line.raw) && !(detailColumn && lineIndent == *detailColumn)) break;
    collected.push_back(line);
  }
  return collected;
}

bool RequestDetector::isOptionDetail(std::size_t index, const Lines& lines) {
  for (auto option = index; option-- > 0;)
    if (numberedOption(lines[option].clean)) return detailLines(option, lines).size() >= index - option;
  return false;
}

bool RequestDetector::keyHintAbove(std::size_t index, const Lines& lines) {
  return index >= 1 && ToolScreen::isKeyHint(lines[index - 1].raw);
}

std::optional<std::vector<std::string>> RequestDetector::inlineChoices(std::string_view text) {
  std::vector<std::string> pieces;
  for (auto piece : splitKeepingEmpty(text, "  "))
    if (auto choice = trimmed(piece); !choice.empty()) pieces.push_back(std::move(choice));
  if (pieces.size() < 2) return std::nullopt;
  for (const auto& piece : pieces)
    if (words(piece).size() > 3 || hasAnyOf(piece, ".,:;?!$#/")) return std::nullopt;
  return pieces;
}

std::optional<std::int64_t> RequestDetector::selectedOptionNumber(std::string_view text) {
  for (auto line : splitKeepingEmpty(text, "\n")) {
    if (line.empty()) continue;
    const auto characters = graphemes(line);
    std::size_t first = 0;
    while (first < characters.size() &&
           (isWhite(characters[first]) || characters[first] == "│" || characters[first] == "┃"))
      ++first;
    if (first == characters.size() || !pointerGlyphs().contains(characters[first])) continue;
    const auto rest = line.substr(static_cast<std::size_t>(characters[first].data() - line.data()));
    if (const auto option = numberedOption(rest)) return option->number;
  }
  return std::nullopt;
}

std::optional<RequestDetector::SelectionKeys> RequestDetector::selectionKeys(const Lines& lines) {
  const auto bottom = std::find_if(lines.rbegin(), lines.rend(),
                                   [](const Line& line) { return numberedOption(line.clean).has_value(); });
  if (bottom == lines.rend()) return std::nullopt;
  bool arrowsMove = false;
  bool returnPicks = false;
  bool escapeCancels = false;
  for (auto below = bottom.base(); below != lines.end(); ++below) {
    const auto lowered = qv::text::lower(below->raw);
    arrowsMove = arrowsMove || (contains(lowered, "navigate") &&
                                (contains(lowered, "↑") || contains(lowered, "↓") || contains(lowered, "arrow")));
    returnPicks = returnPicks || contains(lowered, "enter") || contains(lowered, "return");
    // A hint such as "Esc cancel" or "esc to cancel", among others apart by bullets or dots.
    for (const auto& piece : splitKeepingEmpty(lowered, "•"))
      for (const auto& hint : splitKeepingEmpty(piece, "·")) {
        const auto named = words(hint);
        if (named.empty() || (named.front() != "esc" && named.front() != "escape")) continue;
        escapeCancels = escapeCancels || std::any_of(named.begin() + 1, named.end(), [](auto word) {
                          return rejects(word);
                        });
      }
  }
  if (!arrowsMove || !returnPicks) return std::nullopt;
  return SelectionKeys{escapeCancels};
}

}  // namespace qv::domain
