// Diagnostic events: construction, naming and their one-line text form.
#include "Diagnostics/DiagnosticEvent.h"

#include <fmt/format.h>
#include <ctime>

namespace qv::diagnostics {

namespace {

constexpr std::string_view emDash = "\u2014";

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// A line break or another control character inside a title or a value would split the event over lines
// of the day's ".log" file and of every export made from it: each is written as a visible escape.
std::string escapedControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", c);
    } else if (c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) {
      out += "\\u0085";
      ++at;
    } else if (c == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[at + 2]) == 0xA8 || static_cast<unsigned char>(text[at + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[at + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

}  // namespace

DiagnosticEvent DiagnosticEvent::make(Level level, Area area, std::string title, std::vector<Detail> details,
                                      const Clock& clock) {
  return DiagnosticEvent{Uuid::random(), clock.now(), level, area, std::move(title), std::move(details)};
}

std::string DiagnosticEvent::line() const {
  std::string message = escapedControls(title);
  if (!details.empty()) {
    message.append(" ").append(emDash).append(" ");
    for (std::size_t index = 0; index < details.size(); ++index) {
      if (index > 0) message.append(", ");
      message.append(escapedControls(details[index].name)).append(": ");
      message.append(details[index].isSensitive ? std::string(emDash) : escapedControls(details[index].value));
    }
  }
  return formatLocalTime(occurredAt, true) + "  " + padded(DiagnosticNaming::levelWord(level), 8) + "  " +
         padded(DiagnosticNaming::areaLabel(area), 13) + "  " + message;
}

std::string_view DiagnosticNaming::levelWord(DiagnosticEvent::Level level) {
  return level == DiagnosticEvent::Level::failure ? "FAILURE" : rawValue(level);
}

std::string_view DiagnosticNaming::areaLabel(DiagnosticEvent::Area area) {
  switch (area) {
    case DiagnosticEvent::Area::lifecycle:
      return "agent";
    case DiagnosticEvent::Area::ai:
      return "AI";
    case DiagnosticEvent::Area::liveOps:
      return "remote config";
    default:
      return rawValue(area);
  }
}

std::string DiagnosticNaming::areaTitle(DiagnosticEvent::Area area) {
  std::string title(areaLabel(area));
  if (!title.empty() && title.front() >= 'a' && title.front() <= 'z')
    title.front() = static_cast<char>(title.front() - 32);
  return title;
}

std::string formatLocalTime(Timestamp time, bool withMilliseconds) {
  auto microseconds = microsecondsSince1970(time);
  auto seconds = microseconds / 1'000'000;
  auto remainder = microseconds % 1'000'000;
  if (remainder < 0) {
    remainder += 1'000'000;
    --seconds;
  }
  auto calendarSeconds = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&calendarSeconds, &local);
  auto text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (withMilliseconds) text += fmt::format(".{:03}", remainder / 1000);
  return text;
}

}  // namespace qv::diagnostics
