// Reading a terminal prompt off a screen: what the detector found, checked against shell command lines,
// with the context above the question, the footer's key hints and the option marks.
#include "domain/TerminalPrompt.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/Text.h"
#include "domain/AgyScreen.h"
#include "domain/GrokPanel.h"
#include "domain/detail/TextScan.h"

namespace qv::domain {

namespace {

constexpr std::size_t kContextLimit = 14;
constexpr std::size_t kWindowBelow = 14;

std::string trimmed(std::string_view text) { return qv::text::trimSpacesAndNewlines(text); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) { return text.starts_with(prefix); });
}

std::vector<std::string_view> linesKeepingEmpty(std::string_view text) { return detail::splitKeepingEmpty(text, "\n"); }

std::vector<std::string_view> linesDroppingEmpty(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : detail::splitKeepingEmpty(text, "\n"))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The last user-perceived character of the text, or an empty view.
std::string_view lastCharacter(std::string_view text) {
  const auto characters = detail::graphemes(text);
  return characters.empty() ? std::string_view() : characters.back();
}

enum class Rule { none, solid, dashed };

bool madeOnlyOf(const std::vector<std::string_view>& characters, std::initializer_list<std::string_view> glyphs) {
  return std::all_of(characters.begin(), characters.end(), [&](std::string_view character) {
    return std::find(glyphs.begin(), glyphs.end(), character) != glyphs.end();
  });
}

Rule ruleKind(std::string_view line) {
  const auto text = qv::text::trimSpaces(line);
  const auto characters = detail::graphemes(text);
  if (characters.size() < 8) return Rule::none;
  if (madeOnlyOf(characters, {"\u2500", "\u2501", "\u2550"})) return Rule::solid;
  if (madeOnlyOf(characters, {"\u254C", "\u2504", "\u2508", "\u254D", "\u2505", "\u2509"})) return Rule::dashed;
  return Rule::none;
}

std::vector<std::string> cellsApartBy(std::string_view line, std::string_view separator) {
  std::vector<std::string> cells;
  for (auto piece : detail::splitKeepingEmpty(line, separator))
    if (auto cell = trimmed(piece); !cell.empty()) cells.push_back(std::move(cell));
  return cells;
}

bool isReviewBar(std::string_view line) {
  const auto framed = PlainText::trimFrame(line);
  if (framed.starts_with("\u2190") && framed.ends_with("\u2192") && contains(framed, "Review")) return true;
  const auto cells = cellsApartBy(framed, "   ");
  return cells.size() >= 2 && cells.back() == "Confirm";
}

// The text without trailing white space and cursor or scroll-bar glyphs.
std::string withoutTrailingGlyphs(std::string_view line) {
  static constexpr std::array<std::string_view, 15> glyphs = {
      "\u2588", "\u2589", "\u258A", "\u258B", "\u258C", "\u258D", "\u258E", "\u258F",
      "\u2590", "\u2580", "\u2584", "\u2502", "\u2503", "\u2506", "\u250A"};
  auto characters = detail::graphemes(line);
  while (!characters.empty() &&
         (detail::isWhiteOrNewline(characters.back()) ||
          std::find(glyphs.begin(), glyphs.end(), characters.back()) != glyphs.end()))
    characters.pop_back();
  if (characters.empty()) return {};
  return std::string(line.substr(0, static_cast<std::size_t>(characters.back().data() + characters.back().size() - line.data())));
}

// The lines just above the question, top to bottom, at most fourteen, with their common indentation removed.
std::vector<std::string> linesAbove(std::string_view cleaned, std::string_view question) {
  if (question.empty()) return {};
  const auto lines = linesKeepingEmpty(cleaned);
  std::optional<std::size_t> questionLine;
  for (std::size_t index = lines.size(); index-- > 0;)
    if (PlainText::trimFrame(lines[index]) == question) {
      questionLine = index;
      break;
    }
  if (!questionLine) return {};
  std::vector<std::string> taken;
  bool belowWasEmpty = false;
  for (std::size_t index = *questionLine; index-- > 0;) {
    const auto line = lines[index];
    const auto text = trimmed(line);
    if (text.empty()) {
      if (index == 0 || belowWasEmpty) break;
      belowWasEmpty = true;
      continue;
    }
    const auto rule = ruleKind(line);
    if (rule == Rule::solid) break;
    if (rule == Rule::dashed) {
      if (index == 0) break;
      belowWasEmpty = false;
      continue;
    }
    if (startsWithAny(text, {"\u23FA", "\u2726", "\u25C6", "\u256D", "\u250C"}) || isReviewBar(line)) break;
    taken.emplace_back(line);
    belowWasEmpty = false;
    if (taken.size() == kContextLimit || index == 0) break;
  }
  std::reverse(taken.begin(), taken.end());
  std::vector<std::string> kept;
  for (const auto& line : taken) {
    auto shortened = withoutTrailingGlyphs(line);
    if (!PlainText::trimFrame(shortened).empty()) kept.push_back(std::move(shortened));
  }
  std::size_t indent = SIZE_MAX;
  for (const auto& line : kept) indent = std::min(indent, line.find_first_not_of(' '));
  for (auto& line : kept) line = withoutTrailingGlyphs(std::string_view(line).substr(std::min(indent, line.size())));
  return kept;
}

constexpr std::array<std::string_view, 13> kHintWords = {"enter", "esc",    "tab",    "ctrl",   "shift",
                                                         "space", "arrow",  "return", "ввод",   "escape",
                                                         "пробел", "press ", "нажмите"};

bool isHintLine(std::string_view lowered) {
  return std::any_of(kHintWords.begin(), kHintWords.end(), [&](std::string_view word) { return contains(lowered, word); });
}

bool hasKeyHints(std::string_view screen) {
  constexpr std::array<std::string_view, 9> phrases = {"to select", "to navigate", "to cancel",
                                                       "to switch", "выбрать",     "отмена",
                                                       "↑↓ select", "enter confirm", "enter toggle"};
  for (auto line : linesDroppingEmpty(screen)) {
    const auto lowered = qv::text::lower(line);
    if (isHintLine(lowered) &&
        std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) { return contains(lowered, phrase); }))
      return true;
  }
  return false;
}

std::optional<TerminalPrompt::Advance> advanceOf(std::string_view screen) {
  constexpr std::array<std::string_view, 5> checkboxes = {"\u2610", "\u2612", "\u2611", "\u2714", "\u2713"};
  for (auto line : linesDroppingEmpty(screen)) {
    if (trimmed(line) == "Next" || isReviewBar(line)) return TerminalPrompt::Advance::nextQuestion;
    if (contains(line, "Submit") &&
        std::any_of(checkboxes.begin(), checkboxes.end(), [&](std::string_view glyph) { return contains(line, glyph); }))
      return TerminalPrompt::Advance::nextQuestion;
  }
  return std::nullopt;
}

TerminalPrompt::Marking markingOf(std::string_view screen) {
  const auto lines = linesDroppingEmpty(screen);
  std::vector<std::string> hints;
  for (auto line : lines)
    if (auto lowered = qv::text::lower(line); isHintLine(lowered)) hints.push_back(std::move(lowered));
  const auto anyHint = [&](std::string_view phrase) {
    return std::any_of(hints.begin(), hints.end(), [&](const std::string& hint) { return contains(hint, phrase); });
  };
  if (anyHint("enter: confirm") || anyHint("enter to confirm")) return TerminalPrompt::Marking::spaceThenEnter;
  if (anyHint("enter toggle")) return TerminalPrompt::Marking::numbersThenReview;
  for (auto line : lines)
    if (PlainText::trimFrame(line) == "Answer Questions") return TerminalPrompt::Marking::numbersThenDone;
  return TerminalPrompt::Marking::spaceThenTab;
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::vector<std::string> kept;
  for (std::size_t index = from; index < to; ++index)
    if (!lines[index].empty()) kept.push_back(lines[index]);
  return kept;
}

// The lines between the question and a row of buttons below it.
std::optional<std::vector<std::string>> linesBeforeButtons(std::string_view cleaned, std::string_view question) {
  const auto raw = linesKeepingEmpty(cleaned);
  std::vector<std::string> lines;
  for (auto line : raw) lines.emplace_back(PlainText::trimFrame(line));
  std::optional<std::size_t> questionLine;
  for (std::size_t index = lines.size(); index-- > 0;)
    if (lines[index].ends_with(question)) {
      questionLine = index;
      break;
    }
  if (!questionLine) return std::nullopt;
  const std::size_t windowEnd = std::min(lines.size(), *questionLine + 1 + kWindowBelow);
  for (std::size_t index = *questionLine + 1; index < windowEnd; ++index)
    if (readButtonRow(lines[index])) return nonEmpty(lines, *questionLine + 1, index);
  if (trimmed(raw[*questionLine]).starts_with("\u2503")) {
    auto window = nonEmpty(lines, *questionLine + 1, windowEnd);
    if (!window.empty()) return window;
  }
  return std::nullopt;
}

// The lines between the question and the first numbered option below it.
std::optional<std::vector<std::string>> linesBeforeOption(std::string_view cleaned, std::string_view question) {
  std::vector<std::string> lines;
  for (auto line : linesKeepingEmpty(cleaned)) lines.emplace_back(PlainText::trimFrame(line));
  std::optional<std::size_t> questionLine;
  for (std::size_t index = lines.size(); index-- > 0;)
    if (lines[index] == question) {
      questionLine = index;
      break;
    }
  if (!questionLine) return std::nullopt;
  const std::size_t windowEnd = std::min(lines.size(), *questionLine + 1 + kWindowBelow);
  for (std::size_t index = *questionLine + 1; index < windowEnd; ++index)
    if (readNumberedOption(lines[index])) {
      auto between = nonEmpty(lines, *questionLine + 1, index);
      if (between.empty()) return std::nullopt;
      return between;
    }
  return std::nullopt;
}

struct ConvertedOption {
  TerminalPrompt::Option option;
  bool isCheckbox = false;
};

ConvertedOption convert(const DetectedOption& detected) {
  static constexpr std::array<std::string_view, 11> marks = {
      "[ ]", "[x]", "[X]", "[\u2713]", "[\u2714]", "[\u2714\uFE0F]", "[\u2714\uFE0E]", "[*]", "\u2610", "\u2611", "\u2612"};
  ConvertedOption converted{{detected.key ? *detected.key : std::to_string(detected.number), detected.text,
                             detected.detail, detected.preview},
                            false};
  for (auto mark : marks)
    if (std::string_view(detected.text).starts_with(mark)) {
      auto rest = trimmed(std::string_view(detected.text).substr(mark.size()));
      if (!rest.empty()) converted.option.title = std::move(rest);
      converted.isCheckbox = true;
      break;
    }
  return converted;
}

bool showsToolPanel(std::string_view screen) {
  if (GrokPanel::read(screen)) return true;
  const auto agy = AgyScreen::read(screen);
  return agy && agy->panel;
}

TerminalPrompt choicePrompt(std::string_view screen, const DetectedRequestCase::choice& choice) {
  TerminalPrompt prompt;
  TerminalPrompt::Choice form;
  for (const auto& detected : choice.options) {
    auto converted = convert(detected);
    prompt.marksSeveral = prompt.marksSeveral || converted.isCheckbox;
    form.options.push_back(std::move(converted.option));
  }
  prompt.form = std::move(form);
  prompt.question = choice.question;
  constexpr std::string_view suffix = "(select all that apply)";
  if (qv::text::lower(choice.question).ends_with(suffix)) {
    auto shortened = trimmed(std::string_view(choice.question).substr(0, choice.question.size() - suffix.size()));
    if (!shortened.empty()) prompt.question = std::move(shortened);
  }
  prompt.context = linesAbove(PlainText::clean(screen), choice.question);
  if (showsToolPanel(screen)) {
    prompt.answerNeedsReturn = false;
    prompt.marking = TerminalPrompt::Marking::numbersThenEnter;
  } else {
    prompt.answerNeedsReturn = !hasKeyHints(screen);
    prompt.advance = advanceOf(screen);
    prompt.marking = markingOf(screen);
  }
  prompt.confidence = DetectionConfidence::heuristic;
  return prompt;
}

TerminalPrompt approvalPrompt(std::string_view screen, const DetectedApproval& approval) {
  TerminalPrompt prompt;
  prompt.question = approval.description;
  prompt.confidence = approval.confidence;
  prompt.risk = approval.risk;
  if (!approval.options.empty()) {
    TerminalPrompt::Choice form;
    for (const auto& detected : approval.options) form.options.push_back(convert(detected).option);
    prompt.form = std::move(form);
  } else {
    prompt.form = TerminalPrompt::Confirmation{approval.replies.approve, approval.replies.reject};
  }
  prompt.subject = std::visit(qv::overloaded{
                                  [](const ProposedActionCase::runCommand& action) -> std::optional<std::string> {
                                    return action.command;
                                  },
                                  [](const ProposedActionCase::writeFile& action) -> std::optional<std::string> {
                                    return action.path.relativePath();
                                  },
                                  [](const ProposedActionCase::deleteFile& action) -> std::optional<std::string> {
                                    return action.path.relativePath();
                                  },
                                  [](const ProposedActionCase::other&) -> std::optional<std::string> { return std::nullopt; },
                              },
                              approval.action);
  const auto agy = AgyScreen::read(screen);
  if (agy && agy->subagentApproval) {
    if (!agy->subagentApproval->call.empty()) prompt.context = {agy->subagentApproval->call};
    prompt.answerNeedsReturn = false;
  } else if (agy && agy->panel) {
    if (agy->panel->command) prompt.context = {*agy->panel->command};
    else if (agy->panel->body) prompt.context = *agy->panel->body;
    prompt.answerNeedsReturn = false;
  } else if (const auto grok = GrokPanel::read(screen)) {
    if (grok->command) prompt.context = {*grok->command};
    else if (grok->note) prompt.context = {*grok->note};
    prompt.answerNeedsReturn = false;
  } else {
    prompt.answerNeedsReturn = true;
    const auto cleaned = PlainText::clean(screen);
    if (auto beforeButtons = linesBeforeButtons(cleaned, prompt.question)) prompt.context = std::move(*beforeButtons);
    else if (auto beforeOption = linesBeforeOption(cleaned, prompt.question)) prompt.context = std::move(*beforeOption);
    else prompt.context = linesAbove(cleaned, prompt.question);
  }
  return prompt;
}

bool isWholeNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string loweredTrimmedTitle(const TerminalPrompt::Option& option) { return qv::text::lower(trimmed(option.title)); }

}  // namespace

namespace TerminalPromptText {

bool isCommandLine(std::string_view text) {
  auto cut = text.find('?');
  if (cut == std::string_view::npos) cut = text.rfind(':');
  if (cut == std::string_view::npos) return false;
  const auto part = text.substr(0, cut);
  for (std::string_view marker : {"$ ", "% ", "# ", "> "})
    for (auto found = part.find(marker); found != std::string_view::npos; found = part.find(marker, found + 1)) {
      if (found == 0) return true;
      const auto before = part.substr(0, found);
      if (!detail::isLetterOrNumber(lastCharacter(before))) return true;
      if (!contains(before, " ")) return true;
    }
  return false;
}

bool isInputQuestion(std::string_view text) {
  const auto question = trimmed(text);
  if (qv::text::graphemeCount(question) < 3) return false;
  if (question.ends_with('$') || question.ends_with('%') || question.ends_with('#') || question.ends_with('>'))
    return false;
  if (isCommandLine(question)) return false;
  return contains(question, "?") || question.ends_with(':');
}

}  // namespace TerminalPromptText

bool TerminalPrompt::Option::isWriteIn() const {
  const auto lowered = qv::text::lower(trimmed(title));
  auto pieces = detail::graphemes(lowered);
  constexpr std::array<std::string_view, 7> edges = {".", "\u00B7", "\u2022", "\u2014", "-", ">", " "};
  const auto isEdge = [&](std::string_view c) { return std::find(edges.begin(), edges.end(), c) != edges.end(); };
  std::size_t first = 0;
  std::size_t last = pieces.size();
  while (first < last && isEdge(pieces[first])) ++first;
  while (last > first && isEdge(pieces[last - 1])) --last;
  std::string core;
  for (std::size_t index = first; index < last; ++index) core += pieces[index];
  constexpr std::array<std::string_view, 6> writeIns = {"type something",       "chat about this",
                                                        "type your own answer", "enter a custom value",
                                                        "type your answer here", "write-in"};
  return std::find(writeIns.begin(), writeIns.end(), core) != writeIns.end();
}

std::int64_t TerminalPrompt::optionCount() const {
  const auto* choice = qv::as<Choice>(form);
  return choice ? static_cast<std::int64_t>(choice->options.size()) : 0;
}

std::vector<TerminalPrompt::Option> TerminalPrompt::fixedOptions() const {
  const auto* choice = qv::as<Choice>(form);
  if (!choice) return {};
  auto options = choice->options;
  while (!options.empty() && options.back().isWriteIn()) options.pop_back();
  return options;
}

std::optional<TerminalPrompt::Option> TerminalPrompt::writeInOption() const {
  const auto* choice = qv::as<Choice>(form);
  if (!choice) return std::nullopt;
  for (auto option = choice->options.rbegin(); option != choice->options.rend(); ++option)
    if (option->isWriteIn() && !contains(qv::text::lower(option->title), "chat about")) return *option;
  return std::nullopt;
}

std::optional<std::string> TerminalPrompt::writeInReply() const {
  const auto option = writeInOption();
  if (!option) return std::nullopt;
  if (isWholeNumber(option->reply) && !loweredTrimmedTitle(*option).starts_with("write-in")) return std::nullopt;
  return option->reply;
}

bool TerminalPrompt::writeInIsOwnAnswer() const {
  const auto option = writeInOption();
  return option && loweredTrimmedTitle(*option).starts_with("type your own answer");
}

qv::Bytes TerminalPrompt::answerBytes(std::string_view reply) const {
  std::string text;
  for (auto key : detail::splitKeepingEmpty(reply, std::string_view("\0", 1))) text += key;
  if (answerNeedsReturn) text += '\r';
  return qv::Bytes::fromText(text);
}

std::optional<TerminalPrompt> TerminalPromptReader::prompt(std::string_view screen) const {
  const auto request = detector.detect(screen);
  if (!request) return std::nullopt;
  return prompt(screen, *request);
}

std::optional<TerminalPrompt> TerminalPromptReader::prompt(std::string_view screen, const DetectedRequest& request) {
  if (const auto* input = qv::as<DetectedRequestCase::input>(request)) {
    const auto* wording = qv::as<SessionWordingCase::tool>(input->prompt);
    if (!wording || !TerminalPromptText::isInputQuestion(wording->text)) return std::nullopt;
    TerminalPrompt prompt;
    prompt.question = wording->text;
    prompt.form = TerminalPrompt::Freeform{};
    prompt.confidence = DetectionConfidence::heuristic;
    prompt.answerNeedsReturn = true;
    return prompt;
  }
  if (const auto* choice = qv::as<DetectedRequestCase::choice>(request)) {
    if (TerminalPromptText::isCommandLine(choice->question)) return std::nullopt;
    return choicePrompt(screen, *choice);
  }
  const auto& approval = std::get<DetectedRequestCase::approval>(request).request;
  if (TerminalPromptText::isCommandLine(approval.description)) return std::nullopt;
  return approvalPrompt(screen, approval);
}

}  // namespace qv::domain
