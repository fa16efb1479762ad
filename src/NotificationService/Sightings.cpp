// Sightings: recorded per device and key, swept on every recording.
#include "NotificationService/Sightings.h"

namespace qv::notifications {

void Sightings::record(const std::set<std::string>& subjects, const domain::DeviceID& device,
                       qv::Timestamp at) {
  std::lock_guard lock(mutex_);
  for (const auto& key : subjects) {
    if (!key.empty()) lastSeen_[device][key] = at;
  }
  for (auto entry = lastSeen_.begin(); entry != lastSeen_.end();) {
    std::erase_if(entry->second, [at](const auto& seen) { return at - seen.second >= retention; });
    entry = entry->second.empty() ? lastSeen_.erase(entry) : std::next(entry);
  }
}

DeviceSet Sightings::devices(const std::optional<std::string>& thatSaw, qv::Timestamp since) const {
  if (!thatSaw || thatSaw->empty()) return {};
  std::lock_guard lock(mutex_);
  DeviceSet devices;
  for (const auto& [device, seen] : lastSeen_) {
    auto found = seen.find(*thatSaw);
    if (found != seen.end() && found->second >= since) devices.insert(device);
  }
  return devices;
}

void Sightings::forget(const domain::DeviceID& device) {
  std::lock_guard lock(mutex_);
  lastSeen_.erase(device);
}

}  // namespace qv::notifications
