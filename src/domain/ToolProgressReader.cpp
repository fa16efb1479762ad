// Reading an AI tool's screen as busy, idle or unrecognised, and what a busy tool shows of its work.
#include <algorithm>

#include "core/Text.h"
#include "domain/AgyScreen.h"
#include "domain/GrokPanel.h"
#include "domain/PlainText.h"
#include "domain/ToolProgress.h"
#include "domain/ToolScreen.h"
#include "domain/detail/DetectorText.h"
#include "domain/detail/ScreenPattern.h"

namespace qv::domain {

using namespace detail;

namespace {

using Strings = std::vector<std::string>;

Strings screenLinesOf(std::string_view screen) {
  const auto cleaned = PlainText::clean(screen);
  Strings lines;
  for (auto line : splitKeepingEmpty(cleaned, "\n")) {
    auto characters = graphemes(line);
    while (!characters.empty() && isWhite(characters.back())) characters.pop_back();
    std::string kept;
    for (auto character : characters) kept += character;
    lines.push_back(std::move(kept));
  }
  return lines;
}

// The last `count` non-empty lines, bottom first.
Strings lastNonEmpty(const Strings& lines, std::size_t count) {
  Strings picked;
  for (auto line = lines.rbegin(); line != lines.rend() && picked.size() < count; ++line)
    if (!line->empty()) picked.push_back(*line);
  return picked;
}

bool anyContains(const Strings& lines, std::string_view part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return contains(line, part); });
}

bool isToolCallHeader(std::string_view text) {
  if (text.starts_with("Running ")) return true;
  const auto open = text.find('(');
  if (open == std::string_view::npos || open == 0 || !text.ends_with(')')) return false;
  const auto name = text.substr(0, open);
  const auto first = firstCharacter(name);
  if (!isLetter(first) || qv::text::upper(first) != first || qv::text::lower(first) == first) return false;
  for (auto character : graphemes(name))
    if (!isLetterOrNumber(character) && character != "_") return false;
  return true;
}

bool isSeparator(std::string_view line) {
  const auto text = trimmed(line);
  const auto characters = graphemes(text);
  return characters.size() >= 8 && std::all_of(characters.begin(), characters.end(), [](std::string_view c) {
           return c == "─" || c == "━" || c == "═";
         });
}

std::optional<std::string> resultDetail(std::string_view line) {
  const auto text = trimmed(line);
  if (!text.starts_with("⎿")) return std::nullopt;
  auto rest = trimmed(std::string_view(text).substr(std::string_view("⎿").size()));
  if (rest.empty()) return std::nullopt;
  return rest;
}

std::int64_t indentationOf(std::string_view line) {
  return leadingSpaces(line);
}

std::string withoutTwoSpaces(const std::string& line) {
  return line.starts_with("  ") ? line.substr(2) : line;
}

std::optional<std::string> joinedMessage(Strings entries) {
  while (!entries.empty() && entries.back().empty()) entries.pop_back();
  auto text = joined(entries, "\n");
  if (text.empty()) return std::nullopt;
  return text;
}

bool showsGenericBusyHint(const Strings& lines) {
  static const ScreenPattern cancelTimer(R"(esc to cancel, \d+(\.\d+)?(ms|s|m|h)\b)");
  for (const auto& line : lastNonEmpty(lines, 8)) {
    const auto lowered = qv::text::lower(line);
    if (contains(lowered, "esc interrupt") || contains(lowered, "to steer") ||
        contains(lowered, "ctrl+q to queue") || contains(lowered, "esc to interrupt"))
      return true;
    const auto text = trimmed(line);
    const auto codePoint = firstCodePoint(text);
    if (text.ends_with("[stop]") && codePoint >= 0x2801 && codePoint <= 0x28FF) return true;
    if (cancelTimer.contains(lowered)) return true;
  }
  return false;
}

ToolProgress busyProgress(const Strings& lines) {
  Strings region = lines;
  for (auto index = lines.size(); index-- > 0;)
    if (lines[index].starts_with("❯")) {
      if (index > 0 && isSeparator(lines[index - 1]))
        region.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(index) - 1);
      break;
    }
  while (!region.empty() && (region.back().empty() || indentationOf(region.back()) >= 20)) region.pop_back();

  ToolProgress progress;
  auto statusAt = region.size();
  for (auto index = region.size(); index-- > 0;)
    if (const auto status = ToolScreen::statusLine(region[index])) {
      progress.status = status->status;
      progress.details = status->details;
      statusAt = index;
      break;
    }
  if (statusAt == 0) return progress;
  std::optional<std::size_t> found;
  for (auto index = statusAt; index-- > 0;) {
    const auto& line = region[index];
    if (line.starts_with("⏺") || (indentationOf(line) == 2 && isToolCallHeader(trimmed(line)))) {
      found = index;
      break;
    }
  }
  if (!found) return progress;
  for (auto index = *found; index < statusAt; ++index)
    if (region[index].starts_with("❯ ")) return progress;
  auto item = region[*found];
  if (item.starts_with("⏺")) item = item.substr(std::string_view("⏺").size());
  item = trimmed(item);
  if (isToolCallHeader(item)) {
    progress.action = item;
    if (*found + 1 < statusAt) progress.actionDetail = resultDetail(region[*found + 1]);
    return progress;
  }
  Strings entries{item};
  for (auto index = *found + 1; index < statusAt; ++index) entries.push_back(withoutTwoSpaces(region[index]));
  progress.text = joinedMessage(std::move(entries));
  return progress;
}

}  // namespace

std::optional<ToolProgress> progress(const ToolProgressReading& reading, bool unrecognizedAsBusy) {
  if (const auto* busy = std::get_if<ToolProgressReadingCase::busy>(&reading)) return busy->progress;
  if (std::holds_alternative<ToolProgressReadingCase::unrecognized>(reading) && unrecognizedAsBusy)
    return ToolProgress{};
  return std::nullopt;
}

namespace ToolProgressReader {

bool isQueuedMessageHint(std::string_view line) {
  auto text = qv::text::lower(line);
  std::string_view rest(text);
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  for (std::string_view prefix : {"❯ ", "› ", "> ", "• ", "↳ "})
    if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  return rest.starts_with("press up to edit queued messages") ||
         rest.starts_with("messages to be submitted after next tool call") ||
         contains(rest, "↑ to edit queued messages") ||
         contains(rest, "↑ для редактирования сообщений в очереди") ||
         (rest.starts_with("ctrl+") && rest.ends_with("to send now"));
}

ToolProgressReading read(std::string_view screen) {
  const auto lines = screenLinesOf(screen);
  if (std::any_of(lines.begin(), lines.end(),
                  [](const std::string& line) { return isQueuedMessageHint(line); }))
    return ToolProgressReadingCase::busy{};
  if (const auto agy = AgyScreen::read(screen)) {
    if (agy->isWorking) return ToolProgressReadingCase::busy{};
    return ToolProgressReadingCase::idle{};
  }
  const auto lastThree = lastNonEmpty(lines, 3);
  if (anyContains(lastThree, "Esc to cancel") || anyContains(lastThree, "enter to submit answer"))
    return ToolProgressReadingCase::idle{};
  if (GrokPanel::isShown(screen)) return ToolProgressReadingCase::idle{};
  if (anyContains(lastThree, "esc to interrupt")) return ToolProgressReadingCase::busy{busyProgress(lines)};
  if (showsGenericBusyHint(lines)) return ToolProgressReadingCase::busy{};
  if (lastThree.empty()) return ToolProgressReadingCase::unrecognized{};
  for (const auto& line : lastThree)
    if (contains(line, "for shortcuts") || contains(line, "shift+tab to cycle") ||
        contains(line, " mode on ·") || line.ends_with(" mode on") || contains(line, "enter/esc latest"))
      return ToolProgressReadingCase::idle{};
  for (const auto& line : lastThree) {
    const auto lowered = qv::text::lower(line);
    if (contains(lowered, "shift+tab:mode")) {
      if (contains(lowered, "ctrl+c:cancel")) continue;
      return ToolProgressReadingCase::idle{};
    }
    if (contains(line, "│  Grok Build")) return ToolProgressReadingCase::idle{};
  }
  return ToolProgressReadingCase::unrecognized{};
}

bool showsInterruptHint(std::string_view screen) {
  const auto cleaned = PlainText::clean(screen);
  Strings lines;
  for (auto line : splitKeepingEmpty(cleaned, "\n"))
    if (!line.empty()) lines.push_back(qv::text::lower(line));
  for (std::size_t seen = 0; seen < lines.size() && seen < 8; ++seen) {
    const auto& line = lines[lines.size() - 1 - seen];
    if (contains(line, "esc to interrupt") || contains(line, "to queue") || contains(line, "to steer"))
      return true;
  }
  return false;
}

std::optional<std::string> messageBeforeQuestion(std::string_view screen) {
  static const GlyphSet formGlyphs{"←", "☐", "☒", "☑", "✔"};
  const auto lines = screenLinesOf(screen);
  std::optional<std::size_t> form;
  for (auto index = lines.size(); index-- > 0;) {
    const auto text = trimmed(lines[index]);
    if (!text.empty() && startsWithAny(text, formGlyphs)) {
      form = index;
      break;
    }
  }
  if (!form) return std::nullopt;
  std::optional<std::size_t> separator;
  for (auto index = *form; index-- > 0;)
    if (isSeparator(lines[index])) {
      separator = index;
      break;
    }
  if (!separator) return std::nullopt;
  std::optional<std::size_t> message;
  for (auto index = *separator; index-- > 0;)
    if (lines[index].starts_with("⏺")) {
      message = index;
      break;
    }
  if (!message) return std::nullopt;
  const auto first = trimmed(std::string_view(lines[*message]).substr(std::string_view("⏺").size()));
  if (isToolCallHeader(first)) return std::nullopt;
  Strings entries{first};
  for (auto index = *message + 1; index < *separator; ++index)
    entries.push_back(withoutTwoSpaces(lines[index]));
  return joinedMessage(std::move(entries));
}

}  // namespace ToolProgressReader

}  // namespace qv::domain
