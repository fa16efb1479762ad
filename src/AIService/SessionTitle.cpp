// Session titles and launch failure reasons.
#include "AIService/SessionTitle.h"

#include <unicode/uchar.h>

#include <filesystem>

#include "AIService/detail/UnicodeScalars.h"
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

namespace {

constexpr std::string_view partSeparator = " - ";

std::vector<std::string> splitParts(std::string_view title) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto found = title.find(partSeparator, start);
    if (found == std::string_view::npos) {
      parts.emplace_back(title.substr(start));
      return parts;
    }
    parts.emplace_back(title.substr(start, found - start));
    start = found + partSeparator.size();
  }
}

std::string standardPath(std::string_view path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  if (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
  return normal;
}

}  // namespace

std::set<std::string> SessionTitle::toolNames(const domain::AITool& tool) {
  const std::string display = text::lower(tool.displayName);
  std::set<std::string> names{display, text::lower(tool.id.rawValue)};
  std::size_t start = 0;
  while (start < display.size() && display[start] == ' ') ++start;
  if (start < display.size()) names.insert(display.substr(start, display.find(' ', start) - start));
  return names;
}

bool SessionTitle::isDecoration(char32_t scalar) {
  const auto c = static_cast<UChar32>(scalar);
  return u_isUWhiteSpace(c) || u_charType(c) == U_OTHER_SYMBOL || scalar == 0xB7 || scalar == 0x2022 ||
         scalar == U'*';
}

bool SessionTitle::hasContent(std::string_view text) {
  bool content = false;
  detail::forEachScalar(text, [&](char32_t c, std::string_view) {
    content = !isDecoration(c);
    return !content;
  });
  return content;
}

std::string SessionTitle::droppingLeadingDecoration(std::string_view text) {
  std::size_t from = text.size();
  detail::forEachScalar(text, [&](char32_t c, std::string_view piece) {
    if (isDecoration(c)) return true;
    from = static_cast<std::size_t>(piece.data() - text.data());
    return false;
  });
  return std::string(text.substr(from));
}

std::optional<std::string> SessionTitle::fromTerminalTitle(std::string_view title, const domain::AITool& tool) {
  const auto names = toolNames(tool);
  auto parts = splitParts(title);
  if (parts.size() >= 2) {
    if (names.contains(text::lower(text::trimSpaces(parts.back())))) parts.pop_back();
    if (!parts.empty() && !hasContent(parts.front())) {
      parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, parts.size())));
    }
  }
  std::string joined;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) joined += partSeparator;
    joined += parts[index];
  }
  std::string result = text::trimSpacesAndNewlines(droppingLeadingDecoration(joined));
  if (result.empty() || names.contains(text::lower(result))) return std::nullopt;
  return result;
}

std::optional<std::string> SessionTitle::folderLabel(const std::optional<std::string>& folder, std::string_view home) {
  if (!folder || folder->empty()) return std::nullopt;
  const std::string path = standardPath(*folder);
  if (path == standardPath(home)) return std::string("~");
  const std::string last = std::filesystem::path(path).filename().string();
  if (last.empty() || last == "/") return std::nullopt;
  return last;
}

}  // namespace qv::ai
