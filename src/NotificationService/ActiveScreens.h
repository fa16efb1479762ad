// Which subjects each device's screen shows, as it last reported; a report lapses after two minutes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/Time.h"
#include "domain/Identifiers.h"

namespace qv::notifications {

using Now = std::function<qv::Timestamp()>;
using DeviceSet = std::unordered_set<domain::DeviceID>;

// Reports count while their lapse instant is later than the clock read by the query; nothing expires on
// a timer. Every operation runs to its end under one lock.
class ActiveScreens {
 public:
  static constexpr std::chrono::seconds reportLifetime{120};

  explicit ActiveScreens(Now now);

  // Replaces the device's report; no usable key removes it.
  void record(const std::set<std::string>& subjects, const domain::DeviceID& device);
  void record(const std::optional<std::string>& subject, const domain::DeviceID& device);
  void forget(const domain::DeviceID& device);
  std::set<std::string> subjects(const domain::DeviceID& device) const;
  DeviceSet devices(const std::optional<std::string>& showing) const;
  void prune();

 private:
  struct Screen {
    std::set<std::string> subjects;
    qv::Timestamp until;
  };

  Now now_;
  mutable std::mutex mutex_;
  std::unordered_map<domain::DeviceID, Screen> screens_;
};

}  // namespace qv::notifications
