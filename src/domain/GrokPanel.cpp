// Reading the Grok tool's panels and mapping them to a choice or an approval.
#include "domain/GrokPanel.h"

#include <unicode/uchar.h>
#include <algorithm>
#include <charconv>

#include <unordered_set>

#include "core/Text.h"
#include "domain/PlainText.h"
#include "domain/detail/DetectorText.h"
#include "domain/detail/ScreenPattern.h"

namespace qv::domain {

using namespace detail;

namespace {

using Strings = std::vector<std::string>;

std::string firstLetterWord(std::string_view text) {
  std::string word;
  for (auto character : graphemes(text)) {
    const auto codePoint = firstCodePoint(character);
    if (codePoint >= 0 && u_isUAlphabetic(codePoint)) {
      word += character;
    } else if (!word.empty()) {
      break;
    }
  }
  return word;
}

std::optional<std::int64_t> decimal(std::string_view key) {
  std::int64_t value = 0;
  const auto parsed = std::from_chars(key.data(), key.data() + key.size(), value);
  if (parsed.ec != std::errc{} || parsed.ptr != key.data() + key.size()) return std::nullopt;
  return value;
}

void mergeContinuation(std::vector<GrokPanel::Item>& items, Strings& pending) {
  if (items.empty()) return;
  Strings parts;
  if (items.back().detail) parts.push_back(*items.back().detail);
  parts.insert(parts.end(), pending.begin(), pending.end());
  auto merged = joined(parts, " ");
  items.back().detail = merged.empty() ? std::nullopt : std::optional(std::move(merged));
  pending.clear();
}

std::string label(const GrokPanel::Item& item) {
  if (!item.isCheckbox) return item.title;
  return std::string(item.isChecked ? "[x] " : "[ ] ") + item.title;
}

}  // namespace

std::optional<GrokPanel::Item> GrokPanel::Item::parse(std::string_view line) {
  static const ScreenPattern option(R"(([0-9]|[a-z]) (\([○●]\)|\[[ xX]\]) (.*))");
  const auto match = option.matchWhole(line);
  if (!match) return std::nullopt;
  Item item;
  item.key = match->groups[0];
  const auto& mark = match->groups[1];
  auto text = trimmed(match->groups[2]);
  if (!decimal(item.key) && text.starts_with("❯")) text = "Type your answer here";
  item.title = text;
  if (const auto gap = text.find("  "); gap != std::string::npos) {
    auto title = trimmed(std::string_view(text).substr(0, gap));
    auto detail = trimmed(std::string_view(text).substr(gap + 2));
    if (!title.empty() && !detail.empty()) {
      item.title = std::move(title);
      item.detail = std::move(detail);
    }
  }
  item.isFilled = mark == "(●)";
  item.isCheckbox = mark.starts_with('[');
  item.isChecked = mark == "[x]" || mark == "[X]";
  return item;
}

std::optional<GrokPanel::Item> GrokPanel::Item::parseShortcut(std::string_view line) {
  static const ScreenPattern shortcut(R"((\S.*?)\s{3,}([a-z]))");
  const auto match = shortcut.matchWhole(trimmed(line));
  if (!match) return std::nullopt;
  return Item{match->groups[1], match->groups[0], std::nullopt, false, false, false};
}

bool GrokPanel::isBuildBanner(std::string_view line) {
  static const ScreenPattern banner(R"(Grok Build\s+\d+(\.\d+)+)");
  return banner.matchesWhole(trimmed(line));
}

std::optional<std::string> GrokPanel::body(std::string_view line) {
  while (line.starts_with(' ')) line.remove_prefix(1);
  if (!line.starts_with("┃")) return std::nullopt;
  return std::string(line.substr(std::string_view("┃").size()));
}

std::optional<GrokPanel> GrokPanel::readPrompt(const Strings& lines) {
  Strings nonBlank;
  for (const auto& line : lines)
    if (!trimmed(line).empty()) nonBlank.push_back(line);
  if (nonBlank.size() <= 3) return std::nullopt;
  const auto count = nonBlank.size();
  const bool banner = isBuildBanner(nonBlank[count - 1]);
  const auto& firstLine = banner ? nonBlank[count - 3] : nonBlank[count - 2];
  const auto& secondLine = banner ? nonBlank[count - 2] : nonBlank[count - 1];
  auto first = Item::parseShortcut(firstLine);
  auto second = Item::parseShortcut(secondLine);
  if (!first || !second) return std::nullopt;
  if (qv::text::lower(firstLetterWord(first->title)) != "yes" ||
      qv::text::lower(firstLetterWord(second->title)) != "no")
    return std::nullopt;
  Strings question;
  for (const auto& line : nonBlank) {
    if (line == firstLine) break;
    question.push_back(trimmed(line));
  }
  for (auto index = question.size(); index-- > 0;) {
    if (!question[index].ends_with('?')) continue;
    GrokPanel panel{
        question[index], true, std::nullopt, std::nullopt, {std::move(*first), std::move(*second)}};
    if (index + 1 < question.size()) panel.note = question[index + 1];
    return panel;
  }
  return std::nullopt;
}

std::optional<GrokPanel> GrokPanel::read(std::string_view screen) {
  static constexpr std::string_view hints[] = {"tab:next option", "tab:next answer", "shift+x:dismiss",
                                               ":select", "enter:submit"};
  const auto cleaned = PlainText::clean(screen);
  Strings lines;
  for (auto line : splitKeepingEmpty(cleaned, "\n")) lines.emplace_back(line);
  if (auto prompt = readPrompt(lines)) return prompt;

  std::optional<std::size_t> lowest;
  for (auto index = lines.size(); index-- > 0;)
    if (body(lines[index])) {
      lowest = index;
      break;
    }
  if (!lowest) return std::nullopt;
  bool anyHint = false;
  for (auto index = *lowest + 1; index < lines.size(); ++index) {
    if (trimmed(lines[index]).empty()) continue;
    const auto lowered = qv::text::lower(lines[index]);
    if (std::none_of(std::begin(hints), std::end(hints),
                     [&](std::string_view hint) { return contains(lowered, hint); }))
      return std::nullopt;
    anyHint = true;
  }
  if (!anyHint) return std::nullopt;
  auto top = *lowest;
  while (top > 0 && body(lines[top - 1])) --top;

  Strings heading;
  Strings command;
  bool arrowSeen = false;
  std::vector<Item> items;
  std::vector<std::int64_t> indents;
  Strings pending;
  bool skipping = false;
  for (auto index = top; index <= *lowest; ++index) {
    const auto text = *body(lines[index]);
    const auto indent = leadingSpaces(text);
    const auto line = trimmed(text);
    if (auto parsed = Item::parse(line)) {
      mergeContinuation(items, pending);
      items.push_back(std::move(*parsed));
      indents.push_back(indent);
      skipping = false;
    } else if (line.starts_with("(○) ") || line.starts_with("(●) ")) {
      mergeContinuation(items, pending);
      skipping = true;
    } else if (items.empty()) {
      if (line.empty()) continue;
      if (line.starts_with("›")) {
        heading = {trimmed(std::string_view(line).substr(std::string_view("›").size()))};
        arrowSeen = true;
      } else if (line.starts_with("│")) {
        command.push_back(trimmed(std::string_view(line).substr(std::string_view("│").size())));
      } else if (!arrowSeen) {
        heading.push_back(line);
      }
    } else if (line.empty() || skipping) {
      continue;
    } else if (indent <= indents.back() || contains(qv::text::lower(line), "navigate")) {
      skipping = false;
    } else {
      pending.push_back(line);
      skipping = false;
    }
  }
  mergeContinuation(items, pending);
  GrokPanel panel{joined(heading, " "), arrowSeen, std::nullopt, std::nullopt, std::move(items)};
  if (panel.items.size() < 2 || panel.heading.empty()) return std::nullopt;
  if (!command.empty()) panel.command = joined(command, " ");
  return panel;
}

bool GrokPanel::isShown(std::string_view screen) {
  return read(screen).has_value();
}

DetectedRequest GrokPanel::detectedRequest(const RiskAssessor& assessor) const {
  static const std::unordered_set<std::string> yesWords{"yes", "allow", "proceed", "approve"};
  static const std::unordered_set<std::string> noWords{"no", "reject", "deny"};
  std::vector<DetectedOption> options;
  std::int64_t highest = 0;
  for (const auto& item : items)
    if (const auto number = decimal(item.key)) {
      options.push_back({*number, label(item), item.detail, std::nullopt, std::nullopt});
      highest = std::max(highest, *number);
    }
  if (isPermission) {
    std::vector<const Item*> candidates;
    for (const auto& item : items)
      if (decimal(item.key)) candidates.push_back(&item);
    if (candidates.empty())
      for (const auto& item : items) candidates.push_back(&item);
    auto firstWordIn = [](const Item* item, const auto& words) {
      return words.contains(qv::text::lower(firstLetterWord(item->title)));
    };
    auto yes = std::find_if(candidates.begin(), candidates.end(), [](const Item* item) {
      const auto lowered = qv::text::lower(item->title);
      return lowered == "yes" || lowered == "yes, proceed";
    });
    if (yes == candidates.end())
      yes = std::find_if(candidates.begin(), candidates.end(),
                         [&](const Item* item) { return firstWordIn(item, yesWords); });
    const auto no = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const Item* item) { return firstWordIn(item, noWords); });
    if (yes != candidates.end() && no != candidates.end()) {
      ProposedAction action = command ? ProposedAction{ProposedActionCase::runCommand{*command}}
                                      : ProposedAction{ProposedActionCase::other{heading}};
      const auto risk = assessor.assess(action);
      return DetectedRequestCase::approval{DetectedApproval{std::move(action),
                                                            heading,
                                                            risk,
                                                            DetectionConfidence::heuristic,
                                                            {(*yes)->key, (*no)->key},
                                                            std::move(options),
                                                            std::nullopt}};
    }
  }
  for (const auto& item : items)
    if (!decimal(item.key)) options.push_back({++highest, label(item), item.detail, std::nullopt, item.key});
  return DetectedRequestCase::choice{heading, std::move(options)};
}

}  // namespace qv::domain
