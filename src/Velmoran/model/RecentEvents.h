// The owner's short list of what the agent did: newest first, at most 20 lines of "<time>  <text>".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/Time.h"

namespace qv::app {

// How a moment is shown in a note line: the local time of day.
using TimeOfDayFormatting = std::function<std::string(Timestamp)>;

// "HH:MM:SS" in the local time zone.
std::string localTimeOfDay(Timestamp at);
// "YYYY-MM-DD HH:MM:SS" in the local time zone.
std::string localDateAndTime(Timestamp at);

class RecentEvents {
 public:
  static constexpr std::size_t limit = 20;

  // Puts "<time>  <text>" first and drops the oldest line beyond the limit.
  void add(Timestamp at, const std::string& text, const TimeOfDayFormatting& format);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace qv::app
