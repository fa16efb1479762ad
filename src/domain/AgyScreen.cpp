// Reading the Agy tool's screen: footer, input box and status sections, panel, subagent approval box and
// last paragraph; and the request the screen waits for.
#include "domain/AgyScreen.h"

#include <algorithm>
#include <charconv>

#include "core/Text.h"
#include "domain/PlainText.h"
#include "domain/ToolScreen.h"
#include "domain/detail/DetectorText.h"
#include "domain/detail/ScreenPattern.h"

namespace qv::domain {

using namespace detail;

namespace {

using Strings = std::vector<std::string>;

// A braille pattern other than the blank one, then a space and more.
bool isSpinnerLine(std::string_view line) {
  const auto codePoint = firstCodePoint(line);
  if (codePoint < 0x2801 || codePoint > 0x28FF) return false;
  const auto rest = line.substr(3);  // the pattern's three bytes
  return !rest.empty() && rest.front() == ' ';
}

std::string withoutTrailingWhite(std::string_view line) {
  auto characters = graphemes(line);
  while (!characters.empty() && isWhite(characters.back())) characters.pop_back();
  std::string out;
  for (auto character : characters) out += character;
  return out;
}

bool isEmpty(const std::string& line) {
  return line.empty();
}

std::string joinedWithSpaces(const Strings& parts) {
  return joined(parts, " ");
}

}  // namespace

const ApprovalReplies& AgyScreen::replies() {
  static const ApprovalReplies shared{"\x0b", std::string("\x1bj\0"
                                                          "2",
                                                          4)};
  return shared;
}

bool AgyScreen::isParagraphLine(std::string_view line) {
  if (!line.starts_with("  ") || line.size() < 3 || line[2] == ' ') return false;
  const auto first = firstCharacter(line.substr(2));
  return first != "⎿" && first != "│";
}

bool AgyScreen::isNavigationHint(std::string_view line) {
  const auto lowered = qv::text::lower(line);
  return contains(lowered, " · ") && (contains(lowered, "navigate") || contains(lowered, "enter submit"));
}

bool AgyScreen::isPanelTitle(std::string_view line) {
  const auto pieces = splitKeepingEmpty(line, " ");
  if (pieces.empty() || pieces.size() > 3) return false;
  for (auto piece : pieces) {
    if (piece.empty()) return false;
    for (auto character : graphemes(piece))
      if (!isLetter(character)) return false;
  }
  const auto first = firstCharacter(line);
  return isLetter(first) && qv::text::upper(first) == first && qv::text::lower(first) != first;
}

std::optional<std::string> AgyScreen::lastParagraphIn(const Strings& lines) {
  auto end = lines.size();
  while (end > 0 && lines[end - 1].empty()) --end;
  if (end == 0 || !isParagraphLine(lines[end - 1])) return std::nullopt;
  auto start = end - 1;
  while (start > 0 && isParagraphLine(lines[start - 1])) --start;
  Strings parts;
  for (auto index = start; index < end; ++index) parts.push_back(trimmed(lines[index]));
  return joinedWithSpaces(parts);
}

std::optional<AgyScreen::SubagentApproval> AgyScreen::subagentApprovalIn(const Strings& above,
                                                                         const Strings& below) {
  static const ScreenPattern asking(R"((\S+) needs approval for (\S+))");
  static const ScreenPattern toolCall(R"(●\s+(\S+)\((.*)\))");
  static const ScreenPattern agentLine(R"(Agent\([^:()]+:\s*([^()]+?)\))");
  auto end = above.size();
  while (end > 0 && above[end - 1].empty()) --end;
  if (end == 0) return std::nullopt;
  const auto last = end - 1;
  auto start = last;
  while (start > 0 && trimmed(above[start - 1]).starts_with("┃")) --start;
  Strings content;
  for (auto index = start; index <= last; ++index) {
    const auto line = trimmed(above[index]);
    if (!line.starts_with("┃")) continue;
    content.push_back(trimmed(std::string_view(line).substr(std::string_view("┃").size())));
  }
  if (content.empty()) return std::nullopt;
  const auto first = asking.matchWhole(content.front());
  if (!first || first->groups.size() < 2) return std::nullopt;
  if (std::none_of(content.begin(), content.end(),
                   [](const std::string& line) { return contains(qv::text::lower(line), "ctrl+k approve"); }))
    return std::nullopt;
  SubagentApproval approval{first->groups[0], first->groups[1], "", std::nullopt};
  for (const auto& line : content)
    if (const auto call = toolCall.matchWhole(line); call && call->groups[0] == approval.tool) {
      approval.call = call->groups[1];
      break;
    }
  for (const auto& line : below)
    if (const auto agent = agentLine.find(line)) {
      approval.agent = agent->groups[0];
      break;
    }
  return approval;
}

std::optional<AgyScreen::ItemLine> AgyScreen::item(std::string_view line) {
  static const ScreenPattern entry(R"([> ] (\d{1,2})\. (\[[ xX]\] )?(.+))");
  const auto match = entry.matchWhole(line);
  if (!match) return std::nullopt;
  std::int64_t number = 0;
  const auto& digits = match->groups[0];
  if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc{})
    return std::nullopt;
  ItemLine parsed{number, match->groups[2], std::nullopt};
  if (!match->groups[1].empty()) parsed.mark = trimmed(match->groups[1]);
  return parsed;
}

Strings AgyScreen::dedent(const Strings& lines) {
  if (lines.empty()) return lines;
  std::int64_t common = INT64_MAX;
  for (const auto& line : lines) common = std::min(common, leadingSpaces(line));
  Strings out;
  for (const auto& line : lines) out.push_back(line.substr(static_cast<std::size_t>(common)));
  return out;
}

std::optional<AgyScreen::Panel> AgyScreen::panelOf(std::string_view title, const Strings& lines) {
  static const ScreenPattern numberedQuestion(R"(Question \d+\/\d+:\s*(.*))");
  struct Entry {
    std::int64_t number;
    Strings text;
    std::optional<std::string> mark;
  };
  std::vector<Entry> entries;
  Strings before;
  bool gap = false;
  for (const auto& line : lines) {
    if (const auto parsed = item(line)) {
      if (gap) break;
      entries.push_back({parsed->number, {parsed->title}, parsed->mark});
      gap = false;
      continue;
    }
    if (entries.empty()) {
      before.push_back(line);
      continue;
    }
    const auto text = trimmed(line);
    if (text.empty() || gap) {
      gap = true;
      continue;
    }
    entries.back().text.push_back(text);
  }
  if (entries.size() < 2) return std::nullopt;

  Strings question;
  Strings command;
  Strings body;
  bool inCommand = false;
  bool inQuestion = false;
  for (const auto& line : before) {
    const auto text = trimmed(line);
    if (text.empty()) {
      inCommand = inQuestion = false;
    } else if (text == "Requesting permission for:") {
      inCommand = true;
    } else if (inCommand) {
      if (!text.starts_with("⋯")) command.push_back(text);
    } else if (numberedQuestion.matchesWhole(text)) {
      question = {numberedQuestion.matchWhole(text)->groups[0]};
      inQuestion = true;
    } else if (inQuestion) {
      question.push_back(text);
    } else if (text.ends_with('?')) {
      question = {text};
      inQuestion = false;
    } else if (ToolScreen::isKeyHint(text)) {
      inQuestion = false;
    } else {
      body.push_back(line);
      inQuestion = false;
    }
  }
  Panel panel;
  panel.heading = trimmed(joinedWithSpaces(question));
  if (panel.heading.empty()) return std::nullopt;
  panel.kind = trimmed(title);
  if (!command.empty()) panel.command = joinedWithSpaces(command);
  if (!body.empty()) panel.body = dedent(body);
  for (const auto& entry : entries)
    panel.items.push_back({entry.number, joinedWithSpaces(entry.text), entry.mark.has_value(),
                           entry.mark && qv::text::lower(*entry.mark) == "[x]"});
  return panel;
}

std::optional<AgyScreen> AgyScreen::read(std::string_view screen) {
  const auto cleaned = PlainText::clean(screen);
  Strings lines;
  for (auto line : splitKeepingEmpty(cleaned, "\n")) lines.push_back(withoutTrailingWhite(line));
  const auto footer = std::find_if_not(lines.rbegin(), lines.rend(), isEmpty);
  if (footer == lines.rend()) return std::nullopt;
  const auto footerIndex = static_cast<std::size_t>(lines.rend() - footer) - 1;
  const auto& footerLine = lines[footerIndex];
  const auto depth = leadingSpaces(footerLine);
  if (!footerLine.starts_with("? for shortcuts") && !footerLine.starts_with("esc to cancel") && depth < 20)
    return std::nullopt;
  std::optional<std::size_t> nearest;
  for (auto index = footerIndex; index-- > 0;)
    if (!lines[index].empty()) {
      nearest = index;
      break;
    }
  if (!nearest) return std::nullopt;

  if (ToolScreen::isRule(lines[*nearest])) {
    auto lower = *nearest;
    Strings status;
    for (int section = 0; section < 2; ++section) {
      std::optional<std::size_t> upper;
      for (auto index = lower; index-- > 0;)
        if (ToolScreen::isRule(lines[index])) {
          upper = index;
          break;
        }
      if (!upper || *upper + 1 == lower) return std::nullopt;
      if (lines[*upper + 1].starts_with(">")) {
        const Strings above(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(*upper));
        AgyScreen read;
        Strings nonEmpty;
        for (auto index = above.size(); index-- > 0 && nonEmpty.size() < 3;)
          if (!above[index].empty()) nonEmpty.push_back(above[index]);
        read.isWorking = std::any_of(nonEmpty.begin(), nonEmpty.end(),
                                     [](const auto& line) { return isSpinnerLine(line); });
        auto approval = subagentApprovalIn(above, status);
        if (read.isWorking || approval) {
          read.subagentApproval = std::move(approval);
        } else {
          read.lastParagraph = lastParagraphIn(above);
        }
        return read;
      }
      if (section == 1) return std::nullopt;
      status.assign(lines.begin() + static_cast<std::ptrdiff_t>(*upper) + 1,
                    lines.begin() + static_cast<std::ptrdiff_t>(lower));
      lower = *upper;
    }
    return std::nullopt;
  }

  if (depth >= 20 || !isNavigationHint(lines[*nearest])) return std::nullopt;
  for (auto rule = *nearest; rule-- > 1;) {
    if (!ToolScreen::isRule(lines[rule]) || !isPanelTitle(lines[rule - 1])) continue;
    const Strings inside(lines.begin() + static_cast<std::ptrdiff_t>(rule) + 1,
                         lines.begin() + static_cast<std::ptrdiff_t>(*nearest));
    auto panel = panelOf(lines[rule - 1], inside);
    if (!panel) return std::nullopt;
    AgyScreen read;
    read.panel = std::move(panel);
    return read;
  }
  return std::nullopt;
}

bool AgyScreen::showsPanel(std::string_view screen) {
  const auto read = AgyScreen::read(screen);
  return read && read->panel;
}

Strings AgyScreen::letterWords(std::string_view text) {
  Strings pieces;
  std::string current;
  for (auto character : graphemes(text)) {
    if (isLetter(character)) {
      current += character;
    } else if (!current.empty()) {
      pieces.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::optional<DetectedRequest> AgyScreen::detectedRequest(const RiskAssessor& assessor) const {
  if (panel) {
    std::vector<DetectedOption> options;
    for (const auto& entry : panel->items) {
      auto label =
          entry.isCheckbox ? std::string(entry.isChecked ? "[x] " : "[ ] ") + entry.title : entry.title;
      options.push_back({entry.number, std::move(label), std::nullopt, std::nullopt, std::nullopt});
    }
    auto firstWordIs = [](const Item& entry, std::string_view word) {
      const auto words = letterWords(qv::text::lower(entry.title));
      return !words.empty() && words.front() == word;
    };
    const auto yes = std::find_if(panel->items.begin(), panel->items.end(),
                                  [&](const Item& e) { return firstWordIs(e, "yes"); });
    const auto no = std::find_if(panel->items.begin(), panel->items.end(),
                                 [&](const Item& e) { return firstWordIs(e, "no"); });
    if (panel->isQuestion() || panel->items.empty() || yes == panel->items.end() || no == panel->items.end())
      return DetectedRequestCase::choice{panel->heading, std::move(options)};
    ProposedAction action = panel->command ? ProposedAction{ProposedActionCase::runCommand{*panel->command}}
                                           : ProposedAction{ProposedActionCase::other{panel->heading}};
    const auto risk = assessor.assess(action);
    return DetectedRequestCase::approval{
        DetectedApproval{std::move(action),
                         panel->heading,
                         risk,
                         DetectionConfidence::heuristic,
                         {std::to_string(yes->number), std::to_string(no->number)},
                         std::move(options),
                         std::nullopt}};
  }
  if (subagentApproval) {
    const auto& asked = *subagentApproval;
    ProposedAction action =
        asked.tool == "Bash" ? ProposedAction{ProposedActionCase::runCommand{asked.call}}
                             : ProposedAction{ProposedActionCase::other{asked.tool + "(" + asked.call + ")"}};
    const auto risk = assessor.assess(action);
    return DetectedRequestCase::approval{DetectedApproval{std::move(action),
                                                          asked.asker + " needs approval for " + asked.tool,
                                                          risk,
                                                          DetectionConfidence::heuristic,
                                                          replies(),
                                                          {},
                                                          asked.agent.value_or(asked.asker)}};
  }
  if (lastParagraph && lastParagraph->ends_with('?')) {
    static const ScreenPattern sentenceEnd(R"([.!?] )");
    std::string_view rest(*lastParagraph);
    std::string_view search = rest.substr(0, rest.size() - 1);
    std::size_t from = 0;
    while (const auto match = sentenceEnd.find(search.substr(from)))
      from += match->before.size() + match->matched.size();
    return DetectedRequestCase::input{SessionWordingCase::tool{std::string(rest.substr(from))}};
  }
  return std::nullopt;
}

}  // namespace qv::domain
