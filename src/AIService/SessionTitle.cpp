// Session titles and launch failure reasons.
#include "AIService/SessionTitle.h"

#include "core/Text.h"

namespace qv::ai {

namespace Reason = domain::LaunchFailureReasonCase;
namespace Terminal = domain::TerminalErrorCase;

std::string sessionTitle(std::string_view task, const domain::AITool& tool) {
  const auto trimmed = text::trimSpacesAndNewlines(task);
  if (trimmed.empty()) return tool.displayName;
  // A CR LF pair is one character that is no line feed: only a lone LF ends the line.
  std::string line;
  std::size_t start = 0;
  while (start < trimmed.size()) {
    std::size_t end = start;
    while (end < trimmed.size() && !(trimmed[end] == '\n' && (end == 0 || trimmed[end - 1] != '\r'))) ++end;
    if (end > start) {
      line = trimmed.substr(start, end - start);
      break;
    }
    start = end + 1;
  }
  if (text::graphemeCount(line) <= sessionTitleLimit) return line;
  return text::graphemePrefix(line, sessionTitleLimit) + "\xE2\x80\xA6";
}

domain::LaunchFailureReason launchFailureReason(const domain::TerminalError& error) {
  if (std::holds_alternative<Terminal::tooManySessions>(error)) return Reason::resourceLimit{};
  if (std::holds_alternative<Terminal::workspaceUnavailable>(error) ||
      std::holds_alternative<Terminal::invalidDirectory>(error))
    return Reason::workingDirectoryUnavailable{};
  if (std::holds_alternative<Terminal::shellUnavailable>(error)) return Reason::executableNotFound{};
  if (const auto* failure = std::get_if<Terminal::ioFailure>(&error))
    return Reason::systemError{failure->code};
  return Reason::systemError{0};
}

domain::LaunchFailureReason otherLaunchFailure() {
  return Reason::systemError{0};
}

}  // namespace qv::ai
