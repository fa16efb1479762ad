// One incident of the diagnostic log: level, area, a one-line title and named details.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"

namespace qv::diagnostics {

struct DiagnosticEvent {
  // Ordered by importance.
  QV_NESTED_ENUM(Level, routine, notable, warning, failure);
  QV_NESTED_ENUM(Area, lifecycle, connection, pairing, files, terminal, git, processes, ai, notifications,
                 builds, storage, liveOps);

  struct Detail {
    std::string name;
    std::string value;
    // The value is user data (a path, a name, a command): every text rendering shows a dash instead.
    bool isSensitive = false;

    friend bool operator==(const Detail&, const Detail&) = default;
  };

  Uuid id;
  Timestamp occurredAt;
  Level level = Level::routine;
  Area area = Area::lifecycle;
  std::string title;
  std::vector<Detail> details;

  // A fresh event: a random id and the clock's time.
  static DiagnosticEvent make(Level level, Area area, std::string title, std::vector<Detail> details = {},
                              const Clock& clock = SystemClock::shared());

  // "yyyy-MM-dd HH:mm:ss.SSS  level     area           title — name: value, name: —" in local time; a
  // control character of the title or a detail (a line feed, say) is written as an escape ("\\n", "\\x1B").
  std::string line() const;

  friend bool operator==(const DiagnosticEvent&, const DiagnosticEvent&) = default;
};

QV_RECORD_FIELDS(DiagnosticEvent::Detail, ::qv::field("name", &DiagnosticEvent::Detail::name),
                 ::qv::field("value", &DiagnosticEvent::Detail::value),
                 ::qv::field("isSensitive", &DiagnosticEvent::Detail::isSensitive, ::qv::Presence::defaulted))
QV_CHECK_RECORD(DiagnosticEvent::Detail, name, value, isSensitive)
QV_RECORD(DiagnosticEvent, id, occurredAt, level, area, title, details)

// The words the text renderings use.
struct DiagnosticNaming {
  // "routine", "notable", "warning", "FAILURE".
  static std::string_view levelWord(DiagnosticEvent::Level level);
  // "agent", "connection", ..., "AI", ..., "remote config".
  static std::string_view areaLabel(DiagnosticEvent::Area area);
  // The label with its first letter upper-cased, for the settings window.
  static std::string areaTitle(DiagnosticEvent::Area area);
};

// `time` in the local time zone as "yyyy-MM-dd HH:mm:ss", with ".SSS" when asked.
std::string formatLocalTime(Timestamp time, bool withMilliseconds);

}  // namespace qv::diagnostics
