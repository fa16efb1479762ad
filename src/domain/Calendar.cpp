// Local time of day through localtime_r for the process's zone and the time-zone database for named ones.
#include "domain/Calendar.h"

#include <ctime>

#include <date/tz.h>

namespace qv::domain {

std::optional<Calendar> Calendar::named(std::string_view zone) {
  try {
    if (date::locate_zone(zone) == nullptr) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return Calendar(std::string(zone));
}

std::optional<Calendar::TimeOfDay> Calendar::timeOfDay(qv::Timestamp moment) const {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
  if (zone_.empty()) {
    const std::time_t time = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return std::nullopt;
    return TimeOfDay{local.tm_hour, local.tm_min};
  }
  try {
    const auto local = date::make_zoned(zone_, seconds).get_local_time();
    const auto sinceMidnight = local - std::chrono::floor<date::days>(local);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(sinceMidnight).count();
    return TimeOfDay{static_cast<int>(minutes / 60), static_cast<int>(minutes % 60)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> Calendar::dayName(qv::Timestamp moment, std::int64_t daysBack) const {
  // Far enough for any retention period, near enough that the arithmetic cannot overflow.
  if (daysBack < -1'000'000 || daysBack > 1'000'000) return std::nullopt;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
  try {
    date::local_days day;
    if (zone_.empty()) {
      const std::time_t time = static_cast<std::time_t>(seconds.time_since_epoch().count());
      std::tm local{};
      if (localtime_r(&time, &local) == nullptr) return std::nullopt;
      day = date::local_days(date::year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday);
    } else {
      day = std::chrono::floor<date::days>(date::make_zoned(zone_, seconds).get_local_time());
    }
    const date::year_month_day named(day - date::days(daysBack));
    if (!named.ok() || named.year() < date::year(0) || named.year() > date::year(9999)) return std::nullopt;
    return date::format("%Y-%m-%d", named);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qv::domain
