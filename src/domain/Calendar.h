// The time of day of a moment in a time zone: the process's own zone or a named one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Time.h"

namespace qv::domain {

class Calendar {
 public:
  struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
  };

  // The zone the process runs in (TZ or the system's setting).
  static Calendar current() { return Calendar({}); }
  // A zone of the time-zone database, such as "Europe/Berlin"; none when the database lacks it.
  static std::optional<Calendar> named(std::string_view zone);

  // None only when the moment cannot be placed in the zone.
  std::optional<TimeOfDay> timeOfDay(qv::Timestamp moment) const;
  // The "yyyy-MM-dd" name of the Gregorian day `daysBack` days before the moment's day in the zone;
  // none when the zone or the calendar cannot place it.
  std::optional<std::string> dayName(qv::Timestamp moment, std::int64_t daysBack = 0) const;

  // The zone's name; empty for the process's own zone.
  const std::string& zone() const { return zone_; }

 private:
  explicit Calendar(std::string zone) : zone_(std::move(zone)) {}
  std::string zone_;
};

}  // namespace qv::domain
