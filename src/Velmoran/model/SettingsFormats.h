// Dates and times in the owner's locale and time zone as the settings show them (ICU's date formats and
// relative phrases), with the injectable forms the tests pin.
#pragma once

#include <functional>
#include <string>

#include "core/Time.h"

namespace qv::app {

// "Dec 19, 2026, 7:01:56 AM": the abbreviated date and the standard time (hours, minutes, seconds).
std::string abbreviatedDateAndTime(Timestamp at);
// "Dec 19, 2026, 7:01 AM": the abbreviated date and the shortened time.
std::string abbreviatedDateAndShortTime(Timestamp at);
// "7:01:56 AM": the standard time alone.
std::string standardTime(Timestamp at);
// "7:01 AM": the shortened time alone.
std::string shortTime(Timestamp at);
// "12/19/26, 7:01:56 AM": the numeric date and the standard time, as the journal export writes it.
std::string numericDateAndTime(Timestamp at);
// How long ago `then` was, in words with named days where the language has them ("yesterday",
// "5 minutes ago", "now"); a moment after `now` reads as now.
std::string relativeTime(Timestamp then, Timestamp now);
// Whether both moments fall on one calendar day in the local time zone.
bool sameLocalDay(Timestamp a, Timestamp b);

// The formats a view uses, so that tests can pin them.
struct SettingsFormats {
  std::function<std::string(Timestamp)> dateAndTime = abbreviatedDateAndTime;
  std::function<std::string(Timestamp)> dateAndShortTime = abbreviatedDateAndShortTime;
  std::function<std::string(Timestamp)> time = standardTime;
  std::function<std::string(Timestamp, Timestamp)> relative = relativeTime;
  std::function<Timestamp()> now = [] { return SystemClock::shared().now(); };
};

}  // namespace qv::app
