// Cutting logs down to a watch tail: escape stripping, carriage-return redraws and error markers.
#include "contracts/WatchLogTail.h"

#include <algorithm>
#include <array>

#include "contracts/WatchText.h"
#include "core/Coder.h"
#include "core/Text.h"

namespace qv::contracts {
namespace {

constexpr char escape = '\x1B';

// ESC sequences and C0 controls other than TAB, LF and CR removed. An unfinished sequence swallows the
// rest of the text. Every byte this drops is ASCII, so multi-byte characters pass whole.
std::string withoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    const char byte = text[index];
    if (byte != escape) {
      const auto code = static_cast<unsigned char>(byte);
      if (code > 0x1F || byte == '\t' || byte == '\n' || byte == '\r') out += byte;
      ++index;
      continue;
    }
    if (index + 1 == text.size()) break;
    const char introducer = text[index + 1];
    if (introducer == ']') {
      // An operating-system command ends at BEL or at the next ESC; an ESC "\" ends it as a whole.
      const auto end = text.find_first_of(std::string_view("\x07\x1B", 2), index + 2);
      if (end == std::string_view::npos) break;
      index = end + 1;
      if (text[end] == escape && index < text.size() && text[index] == '\\') ++index;
      continue;
    }
    if (introducer == '[') {
      std::size_t end = index + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      if (end == text.size()) break;
      index = end + 1;
      continue;
    }
    // ESC and the one character after it; that character may be a multi-byte one.
    std::size_t next = index + 2;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    index = next;
  }
  return out;
}

// The part after the last carriage return that leaves something, or the empty line.
std::string lastDrawing(std::string_view piece) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= piece.size()) {
    const auto end = std::min(piece.find('\r', start), piece.size());
    if (end > start) last = piece.substr(start, end - start);
    start = end + 1;
  }
  return std::string(last);
}

}  // namespace

std::vector<std::string> WatchLogTail::cleanLines(std::string_view text) {
  const auto clean = withoutControls(text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto end = clean.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = clean.size();
    auto piece = std::string_view(clean).substr(start, end - start);
    // A CR LF pair counts as one line break.
    if (!last && piece.ends_with('\r')) piece.remove_suffix(1);
    lines.push_back(lastDrawing(piece));
    if (last) break;
    start = end + 1;
  }
  return lines;
}

bool WatchLogTail::isErrorLine(std::string_view line) {
  static constexpr std::array<std::string_view, 9> markers = {"error",     "fatal", "failed",    "failure",
                                                             "exception", "panic", "traceback", "\u2717", "\u2718"};
  const auto lowered = qv::text::lower(line);
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

WatchLogTail WatchLogTail::make(std::string_view title, const std::vector<std::string>& lines, bool isComplete,
                                bool isTruncated, qv::Timestamp takenAt) {
  WatchLogTail tail;
  tail.title = watchtext::prefix(title, titleLimit);
  const auto dropped = lines.size() > static_cast<std::size_t>(maxLines) ? lines.size() - maxLines : 0;
  for (std::size_t index = dropped; index < lines.size(); ++index) {
    auto line = watchtext::prefix(lines[index], maxLineLength);
    if (isErrorLine(line)) tail.errorLines.push_back(static_cast<std::int64_t>(tail.lines.size()));
    tail.lines.push_back(std::move(line));
  }
  tail.isComplete = isComplete;
  tail.isTruncated = isTruncated || dropped > 0;
  tail.takenAt = takenAt;
  return tail;
}

WatchLogTail WatchLogTail::fromOutput(std::string_view title, std::string_view text, bool isComplete,
                                      bool isTruncated, qv::Timestamp takenAt) {
  auto lines = cleanLines(text);
  while (!lines.empty() && qv::text::trimSpaces(lines.back()).empty()) lines.pop_back();
  return make(title, lines, isComplete, isTruncated, takenAt);
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, WatchLogTail)
