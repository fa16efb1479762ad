// Active screens: whole reports replaced, read against one clock reading per query.
#include "NotificationService/ActiveScreens.h"

#include <iterator>

namespace qv::notifications {

ActiveScreens::ActiveScreens(Now now) : now_(std::move(now)) {}

void ActiveScreens::record(const std::set<std::string>& subjects, const domain::DeviceID& device) {
  std::set<std::string> usable;
  std::copy_if(subjects.begin(), subjects.end(), std::inserter(usable, usable.end()),
               [](const std::string& key) { return !key.empty(); });
  const auto until = now_() + reportLifetime;
  std::lock_guard lock(mutex_);
  if (usable.empty()) {
    screens_.erase(device);
  } else {
    screens_.insert_or_assign(device, Screen{std::move(usable), until});
  }
}

void ActiveScreens::record(const std::optional<std::string>& subject, const domain::DeviceID& device) {
  record(subject ? std::set<std::string>{*subject} : std::set<std::string>{}, device);
}

void ActiveScreens::forget(const domain::DeviceID& device) {
  std::lock_guard lock(mutex_);
  screens_.erase(device);
}

std::set<std::string> ActiveScreens::subjects(const domain::DeviceID& device) const {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  auto found = screens_.find(device);
  if (found == screens_.end() || found->second.until <= now) return {};
  return found->second.subjects;
}

DeviceSet ActiveScreens::devices(const std::optional<std::string>& showing) const {
  if (!showing || showing->empty()) return {};
  const auto now = now_();
  std::lock_guard lock(mutex_);
  DeviceSet devices;
  for (const auto& [device, screen] : screens_) {
    if (screen.until > now && screen.subjects.contains(*showing)) devices.insert(device);
  }
  return devices;
}

void ActiveScreens::prune() {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  std::erase_if(screens_, [now](const auto& entry) { return entry.second.until <= now; });
}

}  // namespace qv::notifications
