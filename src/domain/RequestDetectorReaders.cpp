// The generic readers of the request detector: numbered options, button rows, bar boxes, pointer lists,
// yes/no prompts, last-line questions and input prompts.
#include <algorithm>

#include "core/Text.h"
#include "domain/PlainText.h"
#include "domain/RequestDetector.h"
#include "domain/ToolScreen.h"
#include "domain/detail/DetectorText.h"

namespace qv::domain {

using namespace detail;

namespace {

constexpr std::string_view cursorRight = "\x1b[C";
constexpr std::string_view cursorUp = "\x1b[A";
constexpr std::string_view cursorDown = "\x1b[B";
constexpr std::string_view returnKey = "\r";
constexpr std::string_view escapeKey = "\x1b";

std::string repeated(std::string_view key, std::int64_t times) {
  std::string out;
  for (std::int64_t count = 0; count < times; ++count) out += key;
  return out;
}

// Each key a step of its own: a tool that reads one key per read of its terminal takes keys that
// arrive together as none, and no line feed follows.
std::string keySteps(const std::vector<std::string_view>& keys) {
  std::string out;
  for (auto key : keys) {
    out += key;
    out += ApprovalReplies::stepSeparator;
  }
  return out;
}

// Moves a list's highlight from one position to another with the arrow keys, then picks with Return.
std::string pickWithArrows(std::size_t from, std::size_t to) {
  std::vector<std::string_view> keys(from < to ? to - from : from - to, from < to ? cursorDown : cursorUp);
  keys.push_back(returnKey);
  return keySteps(keys);
}

const GlyphSet& promptGlyphs() {
  static const GlyphSet glyphs{"›", "❯", ">", "▸", "»"};
  return glyphs;
}

std::vector<std::string> raws(const RequestDetector::Lines& lines, std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  for (auto index = from; index < to && index < lines.size(); ++index) out.push_back(lines[index].raw);
  return out;
}

std::vector<std::string> cleans(const RequestDetector::Lines& lines, std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  for (auto index = from; index < to && index < lines.size(); ++index) out.push_back(lines[index].clean);
  return out;
}

RequestDetector::Lines slice(const RequestDetector::Lines& lines, std::size_t from, std::size_t to) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to)};
}

bool asksPermission(std::string_view clean) {
  static constexpr std::string_view phrases[] = {"permission required", "requires permission",
                                                 "approval required", "нужно разрешение",
                                                 "требуется разрешение"};
  const auto lowered = qv::text::lower(clean);
  if (RequestDetector::dropWarningMarks(lowered) == "always allow") return true;
  return std::any_of(std::begin(phrases), std::end(phrases),
                     [&](std::string_view phrase) { return contains(lowered, phrase); });
}

// Builds one option of a numbered block from its line and the lines that continue it.
DetectedOption buildOption(const RequestDetector::Line& line, const RequestDetector::NumberedOption& parsed,
                           const RequestDetector::Lines& continuation, std::int64_t screen) {
  DetectedOption option{parsed.number, parsed.text, std::nullopt, std::nullopt, std::nullopt};
  if (const auto split = RequestDetector::columns(parsed.text)) {
    option.text = split->first;
    const auto more = RequestDetector::joinLines(continuation, screen);
    option.detail = more ? split->second + " " + *more : split->second;
    return option;
  }
  std::size_t wrapped = 0;
  auto rawEnd = line.raw;
  while (!rawEnd.empty() && isWhite(lastCharacter(rawEnd)))
    rawEnd.resize(rawEnd.size() - lastCharacter(rawEnd).size());
  if (screen >= 1 && rawEnd.ends_with(parsed.text)) {
    auto previousWidth = RequestDetector::width(line.raw);
    const auto lineIndent = RequestDetector::indent(line.raw);
    for (const auto& next : continuation) {
      if (RequestDetector::indent(next.raw) <= lineIndent) break;
      const auto pieces = words(next.clean);
      if (pieces.empty()) break;
      if (screen >= previousWidth + characterCount(pieces.front()) + 1) break;
      ++wrapped;
      previousWidth = RequestDetector::width(next.raw);
    }
  }
  if (wrapped > 0)
    option.text += " " + RequestDetector::joinLines(slice(continuation, 0, wrapped), screen).value_or("");
  if (wrapped < continuation.size())
    option.detail = RequestDetector::joinLines(slice(continuation, wrapped, continuation.size()), screen);
  return option;
}

}  // namespace

DetectedRequest RequestDetector::approval(std::string description,
                                          const std::vector<std::string>& actionLines,
                                          ApprovalReplies replies,
                                          std::vector<DetectedOption> options) const {
  auto action = proposedAction(actionLines, description);
  const auto graded = risk(action);
  return DetectedRequestCase::approval{DetectedApproval{std::move(action), std::move(description), graded,
                                                        DetectionConfidence::heuristic, std::move(replies),
                                                        std::move(options), std::nullopt}};
}

std::optional<DetectedRequest> RequestDetector::readNumberedOptions(const Lines& window, const Lines& above,
                                                                    bool navigable,
                                                                    const std::optional<SelectionKeys>& keys) const {
  const auto screen = screenWidthOf(window);
  std::optional<std::size_t> bottom;
  for (auto index = window.size(); index-- > 0;) {
    if (numberedOption(window[index].clean)) {
      bottom = index;
      break;
    }
    if (!isContentLine(window[index].raw) || keyHintAbove(index, window) || isOptionDetail(index, window))
      continue;
    return std::nullopt;
  }
  if (!bottom) return std::nullopt;

  std::vector<std::pair<std::size_t, DetectedOption>> collected;
  auto lastIndent = indent(window[*bottom].raw);
  auto pending = detailLines(*bottom, window);
  std::int64_t loose = 0;
  for (auto index = *bottom + 1; index-- > 0;) {
    const auto& line = window[index];
    if (const auto parsed = numberedOption(line.clean)) {
      if (!collected.empty() && parsed->number >= collected.back().second.number) break;
      collected.emplace_back(index, buildOption(line, *parsed, pending, screen));
      lastIndent = indent(line.raw);
      pending.clear();
      loose = 0;
      continue;
    }
    if (indent(line.raw) > lastIndent) {
      pending.insert(pending.begin(), line);
      continue;
    }
    ++loose;
    if (ToolScreen::isNavigationOption(line.raw)) {
      pending.clear();
    } else {
      pending.insert(pending.begin(), line);
    }
    if (loose > descriptionWindow) break;
  }
  std::reverse(collected.begin(), collected.end());
  if (collected.size() < 2) return std::nullopt;
  const auto top = collected.front().first;
  std::vector<DetectedOption> options;
  for (auto& [index, option] : collected) options.push_back(std::move(option));

  if (navigable) {
    const auto topIndent = indent(window[top].raw);
    bool nested = true;
    for (std::size_t index = 0; index < top && nested; ++index)
      nested = indent(window[index].raw) > topIndent;
    if (nested) return DetectedRequestCase::choice{"", std::move(options)};
  }

  if (top == 0) return std::nullopt;
  std::size_t questionLine = top - 1;
  if (!window[top - 1].clean.ends_with('?')) {
    for (auto index = top; index-- > 0 && top - index <= 13;)
      if (window[index].clean.ends_with('?')) {
        questionLine = index;
        break;
      }
  }
  std::optional<std::string> question;
  bool hidden = false;
  if (const auto form = formQuestionIndex(top, window)) {
    questionLine = *form;
  } else if (!above.empty()) {
    Lines joinedLines = above;
    joinedLines.insert(joinedLines.end(), window.begin(), window.end());
    if (const auto found = formQuestionIndex(above.size() + top, joinedLines);
        found && *found < above.size()) {
      question = paragraph(*found, joinedLines);
      questionLine = 0;
    }
  }
  if (!question) {
    const auto& clean = window[questionLine].clean;
    if (ToolScreen::isCollapsedOutput(clean) && !clean.ends_with('?')) {
      hidden = true;
      question = "";
    } else {
      question = textBelowTabs(top, window);
      if (!question) question = paragraph(questionLine, window);
    }
  }
  if (question->empty() && !hidden) return std::nullopt;

  const auto approving =
      std::find_if(options.begin(), options.end(), [](const auto& o) { return approves(o.text); });
  const auto rejecting =
      std::find_if(options.begin(), options.end(), [](const auto& o) { return rejects(o.text); });
  if (approving != options.end() && rejecting != options.end() && !hidden) {
    auto actionLines = raws(window, 0, questionLine);
    actionLines.push_back(*question);
    for (const auto& line : raws(window, questionLine + 1, top)) actionLines.push_back(line);
    for (const auto& option : options) actionLines.push_back(option.text);
    ApprovalReplies replies{std::to_string(approving->number), std::to_string(rejecting->number)};
    if (keys) {
      // A list answered by moving its highlight: approving moves it from the highlighted option (the
      // pointed one, else the top one, where such a list opens) and picks. A rejection never moves it:
      // an arrow key lost or read together with another would leave Return on an approving option, so
      // it is the list's own cancel key, and a list that names none is not offered for a decision.
      if (!keys->escapeCancels) return std::nullopt;
      const auto pointed = selectedOptionNumber(joined(raws(window, top, window.size()), "\n"));
      const auto highlighted = std::find_if(options.begin(), options.end(), [&](const auto& option) {
        return pointed && option.number == *pointed;
      });
      const auto from = highlighted == options.end() ? 0 : highlighted - options.begin();
      replies = {pickWithArrows(static_cast<std::size_t>(from), static_cast<std::size_t>(approving - options.begin())),
                 keySteps({escapeKey})};
    }
    return approval(*question, actionLines, std::move(replies), std::move(options));
  }

  const auto selected = selectedOptionNumber(joined(raws(window, 0, window.size()), "\n"));
  const auto selectedBelow = selectedOptionNumber(joined(raws(window, top, window.size()), "\n"));
  if (!selectedBelow && !contains(*question, "?") && !hidden) return std::nullopt;
  const auto box = boxedText(raws(window, top, window.size()));
  for (auto& option : options)
    if (selected && option.number == *selected) option.preview = box;
  return DetectedRequestCase::choice{*question, std::move(options)};
}

std::size_t RequestDetector::barBlockTop(std::size_t endingAt, const Lines& lines) {
  auto top = endingAt;
  while (top >= 1 && trimmed(lines[top - 1].raw).starts_with("┃") && trimmed(lines[top].raw).starts_with("┃"))
    --top;
  return top;
}

std::optional<DetectedRequest> RequestDetector::readInlineButtons(const Lines& window) const {
  std::optional<std::size_t> row;
  std::vector<std::string> buttons;
  for (auto index = window.size(); index-- > 0 && window.size() - index <= 3;)
    if (auto choices = inlineChoices(window[index].clean)) {
      row = index;
      buttons = std::move(*choices);
      break;
    }
  if (!row) return readBarApproval(window);
  const auto approving =
      std::find_if(buttons.begin(), buttons.end(), [](const auto& b) { return approves(b); });
  const auto rejecting =
      std::find_if(buttons.begin(), buttons.end(), [](const auto& b) { return rejects(b); });
  if (approving == buttons.end() || rejecting == buttons.end()) return readBarApproval(window);
  const auto lowest = std::min(barBlockTop(*row, window), *row >= 12 ? *row - 12 : std::size_t{0});
  for (auto index = *row; index-- > lowest;) {
    if (!asksPermission(window[index].clean)) continue;
    auto description = dropWarningMarks(window[index].clean);
    auto actionLines = cleans(window, index + 1, *row);
    actionLines.push_back(description);
    return approval(std::move(description), actionLines,
                    {repeated(cursorRight, approving - buttons.begin()),
                     repeated(cursorRight, rejecting - buttons.begin())});
  }
  return std::nullopt;
}

std::optional<DetectedRequest> RequestDetector::readBarApproval(const Lines& window) const {
  if (window.empty() || !trimmed(window.back().raw).starts_with("┃")) return std::nullopt;
  for (auto index = barBlockTop(window.size() - 1, window); index < window.size(); ++index) {
    if (!asksPermission(window[index].clean)) continue;
    auto description = dropWarningMarks(window[index].clean);
    auto actionLines = cleans(window, index + 1, window.size());
    actionLines.push_back(description);
    return approval(std::move(description), actionLines, {"", repeated(cursorRight, 2)});
  }
  return std::nullopt;
}

std::optional<DetectedRequest> RequestDetector::readPointerChoice(const Lines& lines) const {
  std::size_t first = lines.size();
  while (first > 0 && lines.size() - first < 4 && isPlainLabel(lines[first - 1].raw, lines[first - 1].clean))
    --first;
  const auto count = lines.size() - first;
  if (count < 2 || first == 0) return std::nullopt;
  auto leadingRun = [](std::string_view raw) {
    std::size_t run = 0;
    for (auto character : graphemes(raw)) {
      if (character != " " && character != "❯" && character != "›" && character != ">") break;
      ++run;
    }
    return run;
  };
  std::optional<std::size_t> selection;
  for (auto index = first; index < lines.size(); ++index) {
    if (leadingRun(lines[index].raw) != leadingRun(lines[first].raw)) return std::nullopt;
    if (trimmed(lines[index].raw).starts_with("❯")) {
      if (selection) return std::nullopt;
      selection = index - first;
    }
  }
  if (!selection) return std::nullopt;
  const auto questionLine = first - 1;
  if (!lines[questionLine].clean.ends_with('?')) return std::nullopt;
  const auto choices = cleans(lines, first, lines.size());
  const auto approving =
      std::find_if(choices.begin(), choices.end(), [](const auto& c) { return approves(c); });
  const auto rejecting =
      std::find_if(choices.begin(), choices.end(), [](const auto& c) { return rejects(c); });
  if (approving == choices.end() || rejecting == choices.end()) return std::nullopt;
  auto keysTo = [&](std::int64_t target) {
    const auto from = static_cast<std::int64_t>(*selection);
    return target > from ? repeated(cursorDown, target - from) : repeated(cursorUp, from - target);
  };
  auto description = paragraph(questionLine, lines);
  auto actionLines = raws(lines, 0, questionLine);
  actionLines.push_back(description);
  return approval(std::move(description), actionLines,
                  {keysTo(approving - choices.begin()), keysTo(rejecting - choices.begin())});
}

std::optional<DetectedRequest> RequestDetector::readYesNo(const Lines& window) const {
  static constexpr std::string_view markers[] = {"(y/n",    "[y/n",    "(yes/no", "[yes/no", "y/n)", "y/n]",
                                                 "yes/no)", "yes/no]", "(y|n",    "(д/н",    "[д/н"};
  static constexpr std::string_view suffixes[] = {"(y/n)", "[y/n]",    "(Y/n)",    "[Y/n]",    "(y/N)",
                                                  "[y/N]", "(yes/no)", "[yes/no]", "(Yes/No)", "[Yes/No]",
                                                  "(д/н)", "[д/н]",    "y/n",      "yes/no"};
  std::optional<std::size_t> question;
  for (auto index = window.size();
       index-- > 0 && static_cast<std::int64_t>(window.size() - index) <= questionWindow;) {
    std::string compact;
    const auto lowered = qv::text::lower(window[index].clean);
    for (auto character : graphemes(lowered))
      if (!isWhite(character)) compact += character;
    if (std::any_of(std::begin(markers), std::end(markers),
                    [&](std::string_view m) { return contains(compact, m); })) {
      question = index;
      break;
    }
  }
  if (!question) return std::nullopt;
  std::string description = window[*question].clean;
  for (auto suffix : suffixes)
    for (auto at = description.find(suffix); at != std::string::npos; at = description.find(suffix, at))
      description.erase(at, suffix.size());
  description = std::string(PlainText::trimFrame(description));
  if (description.empty()) description = subject(*question, window).value_or(window[*question].clean);
  auto actionLines = raws(window, 0, *question);
  actionLines.push_back(window[*question].clean);
  return approval(std::move(description), actionLines, {"y", "n"});
}

std::optional<DetectedRequest> RequestDetector::readLastLine(const Lines& window) const {
  if (window.empty()) return std::nullopt;
  const auto last = window.size() - 1;
  const auto& line = window[last];
  if (line.clean.ends_with('?'))
    return DetectedRequestCase::input{SessionWordingCase::tool{paragraph(last, window)}};
  if (line.clean.ends_with(':') && characterCount(line.clean) > 2)
    return DetectedRequestCase::input{SessionWordingCase::tool{line.clean}};
  const auto raw = trimmed(line.raw);
  static constexpr std::string_view endings[] = {">", "❯", "›", "▸", "$", "#", "%"};
  if (std::any_of(std::begin(endings), std::end(endings),
                  [&](std::string_view e) { return raw.ends_with(e); }))
    return DetectedRequestCase::input{SessionWordingCase::tool{subject(last, window).value_or(raw)}};
  return readInputPrompt(window);
}

std::optional<DetectedRequest> RequestDetector::readInputPrompt(const Lines& window) const {
  const auto candidates = static_cast<std::size_t>(std::max<std::int64_t>(hintWindow, 0)) + 1;
  for (auto index = window.size(); index-- > 0 && window.size() - index <= candidates;) {
    const auto raw = trimmed(window[index].raw);
    const auto glyph = firstCharacter(raw);
    if (!promptGlyphs().contains(glyph)) continue;
    const auto after = std::string_view(raw).substr(glyph.size());
    if (!after.starts_with(' ')) continue;
    const auto prompt = trimmed(after);
    if (prompt.empty()) continue;
    for (auto below = index + 1; below < window.size(); ++below) {
      const auto text = trimmed(window[below].raw);
      if (!startsWithAny(text, bulletGlyphs())) continue;
      if (ToolScreen::statusLine(text) || ToolScreen::isActivityLine(text) || ToolScreen::isKeyHint(text) ||
          contains(text, " · "))
        continue;
      return std::nullopt;
    }
    return DetectedRequestCase::input{SessionWordingCase::tool{subject(index, window).value_or(prompt)}};
  }
  return std::nullopt;
}

}  // namespace qv::domain
