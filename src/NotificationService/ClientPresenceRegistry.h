// Whether each device's app is in use, as it last reported; a report lapses after two minutes.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>

#include "NotificationService/ActiveScreens.h"
#include "contracts/ClientPresence.h"

namespace qv::notifications {

class ClientPresenceRegistry {
 public:
  static constexpr std::chrono::seconds reportLifetime{120};

  explicit ClientPresenceRegistry(Now now);

  void update(contracts::ClientPresenceState state, const domain::DeviceID& device);
  void forget(const domain::DeviceID& device);
  bool isActive(const domain::DeviceID& device) const;
  DeviceSet activeDevices() const;
  void prune();

 private:
  struct Report {
    contracts::ClientPresenceState state;
    qv::Timestamp until;
  };

  Now now_;
  mutable std::mutex mutex_;
  std::unordered_map<domain::DeviceID, Report> states_;
};

}  // namespace qv::notifications
