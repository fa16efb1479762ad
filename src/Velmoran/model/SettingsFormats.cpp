// Date, time and relative-time texts through ICU, in the default locale and time zone.
#include "Velmoran/model/SettingsFormats.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <tuple>

namespace qv::app {

namespace {

UDate icuDate(Timestamp at) { return static_cast<UDate>(microsecondsSince1970(at)) / 1000.0; }

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string formatted(Timestamp at, icu::DateFormat::EStyle date, icu::DateFormat::EStyle time) {
  std::unique_ptr<icu::DateFormat> format(
      date == icu::DateFormat::kNone ? icu::DateFormat::createTimeInstance(time, icu::Locale::getDefault())
                                     : icu::DateFormat::createDateTimeInstance(date, time, icu::Locale::getDefault()));
  if (!format) return {};
  icu::UnicodeString text;
  format->format(icuDate(at), text);
  return utf8(text);
}

}  // namespace

std::string abbreviatedDateAndTime(Timestamp at) {
  return formatted(at, icu::DateFormat::kMedium, icu::DateFormat::kMedium);
}

std::string abbreviatedDateAndShortTime(Timestamp at) {
  return formatted(at, icu::DateFormat::kMedium, icu::DateFormat::kShort);
}

std::string standardTime(Timestamp at) { return formatted(at, icu::DateFormat::kNone, icu::DateFormat::kMedium); }

std::string shortTime(Timestamp at) { return formatted(at, icu::DateFormat::kNone, icu::DateFormat::kShort); }

std::string numericDateAndTime(Timestamp at) {
  return formatted(at, icu::DateFormat::kShort, icu::DateFormat::kMedium);
}

std::string relativeTime(Timestamp then, Timestamp now) {
  const double seconds = std::max(0.0, static_cast<double>(microsecondsSince1970(now) - microsecondsSince1970(then)) / 1e6);
  UErrorCode status = U_ZERO_ERROR;
  icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                           UDISPCTX_CAPITALIZATION_NONE, status);
  if (U_FAILURE(status)) return {};
  struct Step {
    double size;
    URelativeDateTimeUnit unit;
  };
  static constexpr Step steps[] = {{31'536'000, UDAT_REL_UNIT_YEAR}, {2'592'000, UDAT_REL_UNIT_MONTH},
                                   {604'800, UDAT_REL_UNIT_WEEK},    {86'400, UDAT_REL_UNIT_DAY},
                                   {3'600, UDAT_REL_UNIT_HOUR},      {60, UDAT_REL_UNIT_MINUTE}};
  double offset = -std::floor(seconds);
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const auto& step : steps) {
    if (seconds >= step.size) {
      offset = -std::floor(seconds / step.size);
      unit = step.unit;
      break;
    }
  }
  icu::UnicodeString text;
  formatter.format(offset, unit, text, status);
  if (U_FAILURE(status)) return {};
  return utf8(text);
}

bool sameLocalDay(Timestamp a, Timestamp b) {
  auto day = [](Timestamp at) {
    std::time_t seconds = static_cast<std::time_t>(floorSeconds(at));
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return std::tuple(parts.tm_year, parts.tm_yday);
  };
  return day(a) == day(b);
}

}  // namespace qv::app
