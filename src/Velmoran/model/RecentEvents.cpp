// The recent-events list and the local-time texts of notes and exports.
#include "Velmoran/model/RecentEvents.h"

#include <ctime>

namespace qv::app {

namespace {

std::string localText(Timestamp at, const char* format) {
  std::time_t seconds = static_cast<std::time_t>(floorSeconds(at));
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) return {};
  char buffer[64];
  std::size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, length);
}

}  // namespace

std::string localTimeOfDay(Timestamp at) { return localText(at, "%H:%M:%S"); }

std::string localDateAndTime(Timestamp at) { return localText(at, "%Y-%m-%d %H:%M:%S"); }

void RecentEvents::add(Timestamp at, const std::string& text, const TimeOfDayFormatting& format) {
  lines_.insert(lines_.begin(), format(at) + "  " + text);
  if (lines_.size() > limit) lines_.pop_back();
}

}  // namespace qv::app
