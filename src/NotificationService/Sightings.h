// When each device last saw each subject with its app in use; kept ten minutes, in memory only.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "NotificationService/ActiveScreens.h"

namespace qv::notifications {

class Sightings {
 public:
  static constexpr std::chrono::seconds retention{600};

  // Sets the instant of every usable key, then drops every device's sightings that lie a full
  // retention period before it (even when no key was usable).
  void record(const std::set<std::string>& subjects, const domain::DeviceID& device, qv::Timestamp at);
  // The devices that saw the subject at or after the instant.
  DeviceSet devices(const std::optional<std::string>& thatSaw, qv::Timestamp since) const;
  void forget(const domain::DeviceID& device);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<domain::DeviceID, std::map<std::string, qv::Timestamp>> lastSeen_;
};

}  // namespace qv::notifications
