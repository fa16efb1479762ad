// Attachment separation (ICU regular expression), paste bytes and the submission ledger.
#include "TerminalService/Submissions.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "core/Text.h"

namespace qv::terminal {

const SubmissionOutcome* SubmissionLedger::outcome(const qv::Uuid& id) const {
  auto found = outcomes.find(id);
  return found == outcomes.end() ? nullptr : &found->second;
}

void SubmissionLedger::record(SubmissionOutcome decided, const qv::Uuid& id) {
  if (outcomes.insert_or_assign(id, decided).second) order.push_back(id);
  while (order.size() > capacity) {
    outcomes.erase(order.front());
    order.erase(order.begin());
  }
}

namespace Submissions {
namespace {

constexpr std::string_view attachmentPattern =
    R"((?:^|\s)(\/[^\/\n]*[^\/\s](?:\/[^\/\n]*[^\/\s])*?\/attachments\/[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\/[^\s\/]+))";

std::string toUtf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// Runs of spaces collapsed and each line's ends trimmed of spaces (tabs stay).
std::string tidyLines(std::string_view text) {
  std::string result;
  std::size_t start = 0;
  bool firstLine = true;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line;
    std::size_t piece = start;
    while (piece <= end) {
      const std::size_t space = std::min(text.find(' ', piece), end);
      if (space > piece) {
        if (!line.empty()) line.push_back(' ');
        line.append(text.substr(piece, space - piece));
      }
      piece = space + 1;
    }
    if (!firstLine) result.push_back('\n');
    result += line;
    firstLine = false;
    start = end + 1;
  }
  return result;
}

}  // namespace

std::pair<std::string, std::vector<std::string>> separateAttachments(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  static const std::unique_ptr<icu::RegexPattern> pattern([] {
    UErrorCode compiled = U_ZERO_ERROR;
    return icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(std::string(attachmentPattern)), 0, compiled);
  }());
  icu::UnicodeString subject = icu::UnicodeString::fromUTF8(qv::text::sanitizeUtf8(text));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
  if (U_FAILURE(status)) return {std::string(text), {}};
  struct Match {
    int32_t start;
    int32_t end;
    std::string path;
  };
  std::vector<Match> matches;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    matches.push_back({start, end, toUtf8(matcher->group(1, status))});
  }
  if (matches.empty()) return {std::string(text), {}};
  for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
    subject.replace(match->start, match->end - match->start, icu::UnicodeString(u" "));
  }
  std::vector<std::string> paths;
  for (auto& match : matches) paths.push_back(std::move(match.path));
  return {qv::text::trimSpacesAndNewlines(tidyLines(toUtf8(subject))), std::move(paths)};
}

Bytes pasteBytes(std::string_view text, bool bracketed) {
  std::string lines;
  lines.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte == '\r') {
      if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
      lines.push_back('\n');
    } else if (byte == '\n' || byte == '\t' || byte >= 0x20) {
      lines.push_back(static_cast<char>(byte));
    }
  }
  if (!bracketed) {
    std::ranges::replace(lines, '\n', ' ');
    return Bytes::fromText(lines);
  }
  std::ranges::replace(lines, '\n', '\r');
  return Bytes::fromText("\x1b[200~" + lines + "\x1b[201~");
}

std::string quotedPath(std::string_view path) {
  std::string result = "'";
  for (const char character : path) {
    if (character == '\'') {
      result += "'\\''";
    } else {
      result.push_back(character);
    }
  }
  return result + "' ";
}

}  // namespace Submissions

}  // namespace qv::terminal
