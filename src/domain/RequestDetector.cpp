// The request detector's order of readers and the naming of the subagent that asks for an approval.
#include "domain/RequestDetector.h"

#include <algorithm>

#include "domain/AgyScreen.h"
#include "domain/GrokPanel.h"
#include "domain/ToolScreen.h"
#include "domain/detail/DetectorText.h"
#include "domain/detail/ScreenPattern.h"

namespace qv::domain {

using namespace detail;

namespace {

// The name of the agent or subagent that asks, from the bottom 40 lines of the screen.
std::optional<std::string> subagentName(std::string_view screen) {
  static const ScreenPattern fromAgent(R"(·\s*from the (.+?) agent\b)");
  static const ScreenPattern thread(R"(^Thread:\s*(.+?)\s*$)");
  static const ScreenPattern warning(R"(^!\s+([\w.-]+)\s+·\s+\S)");
  static const ScreenPattern task(R"(^[\x{2801}-\x{28FF}]\s+([\w.-]+) Task\s+—\s+\S)");
  static const GlyphSet edges{"│", "┃", "|", " ", "\t"};
  const auto rows = splitKeepingEmpty(screen, "\n");
  for (std::size_t seen = 0; seen < rows.size() && seen < 40; ++seen) {
    const auto characters = graphemes(rows[rows.size() - 1 - seen]);
    std::size_t first = 0;
    std::size_t last = characters.size();
    while (first < last && (edges.contains(characters[first]) || isBlank(characters[first]))) ++first;
    while (last > first && (edges.contains(characters[last - 1]) || isBlank(characters[last - 1]))) --last;
    std::string line;
    for (auto index = first; index < last; ++index) line += characters[index];
    for (const auto* pattern : {&fromAgent, &thread, &warning, &task})
      if (const auto match = pattern->find(line); match && !match->groups.empty())
        return match->groups.front();
  }
  return std::nullopt;
}

}  // namespace

std::optional<DetectedRequest> RequestDetector::detect(std::string_view screen) const {
  auto request = findRequest(screen);
  if (auto* approval = request ? std::get_if<DetectedRequestCase::approval>(&*request) : nullptr)
    if (auto name = subagentName(screen)) approval->request.origin = std::move(name);
  return request;
}

std::optional<DetectedRequest> RequestDetector::findRequest(std::string_view screen) const {
  if (const auto panel = GrokPanel::read(screen)) return panel->detectedRequest(assessor);
  // A screen of that tool answers for itself, also when it waits for nothing.
  if (const auto agy = AgyScreen::read(screen)) return agy->detectedRequest(assessor);
  const auto lines = screenLines(screen);
  if (lines.empty()) return std::nullopt;
  const auto body = dropFooter(lines);
  if (body.empty()) return std::nullopt;
  const auto depth = static_cast<std::size_t>(std::max<std::int64_t>(scanDepth, 0));
  const auto windowStart = body.size() > depth ? body.size() - depth : 0;
  const Lines window(body.begin() + static_cast<std::ptrdiff_t>(windowStart), body.end());
  const Lines above(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(windowStart));

  bool navigation = false;
  for (auto index = lines.size(); index-- > 0;)
    if (numberedOption(lines[index].clean)) {
      navigation = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(index) + 1, lines.end(),
                               [](const Line& line) { return ToolScreen::mentionsNavigation(line.raw); });
      break;
    }

  if (auto found = readNumberedOptions(window, above, navigation && body.size() <= depth, selectionKeys(lines)))
    return found;
  if (auto found = readInlineButtons(window)) return found;
  if (auto found = readPointerChoice(dropHintLines(lines))) return found;
  if (auto found = readYesNo(window)) return found;
  return readLastLine(window);
}

}  // namespace qv::domain
