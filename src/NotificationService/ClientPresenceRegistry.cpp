// Client presence: the last report per device, active only while it has not lapsed.
#include "NotificationService/ClientPresenceRegistry.h"

namespace qv::notifications {

ClientPresenceRegistry::ClientPresenceRegistry(Now now) : now_(std::move(now)) {}

void ClientPresenceRegistry::update(contracts::ClientPresenceState state, const domain::DeviceID& device) {
  const auto until = now_() + reportLifetime;
  std::lock_guard lock(mutex_);
  states_.insert_or_assign(device, Report{state, until});
}

void ClientPresenceRegistry::forget(const domain::DeviceID& device) {
  std::lock_guard lock(mutex_);
  states_.erase(device);
}

bool ClientPresenceRegistry::isActive(const domain::DeviceID& device) const {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  auto found = states_.find(device);
  return found != states_.end() && found->second.until > now &&
         found->second.state == contracts::ClientPresenceState::active;
}

DeviceSet ClientPresenceRegistry::activeDevices() const {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  DeviceSet active;
  for (const auto& [device, report] : states_) {
    if (report.until > now && report.state == contracts::ClientPresenceState::active) active.insert(device);
  }
  return active;
}

void ClientPresenceRegistry::prune() {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  std::erase_if(states_, [now](const auto& entry) { return entry.second.until <= now; });
}

}  // namespace qv::notifications
