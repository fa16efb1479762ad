// Live Activity push tokens per subject, at most 8 per device, each kept 9 hours; memory only.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/Identifiers.h"

namespace qv::notifications {

struct ActivityRecipient {
  // The activity's own push token; the registry's key.
  std::string token;
  domain::DeviceID device;
  // The AI session or build card the activity follows.
  qv::Uuid session;
  qv::Timestamp registeredAt{};
  friend bool operator==(const ActivityRecipient&, const ActivityRecipient&) = default;
};

class ActivityRegistry {
 public:
  static constexpr std::size_t perDeviceLimit = 8;
  static constexpr std::chrono::seconds tokenLifetime{32'400};

  // A known token moves to the new device, subject and time; a device past its limit loses its oldest.
  void registerRecipient(ActivityRecipient recipient);
  std::optional<ActivityRecipient> remove(const std::string& token);
  // Only a token the device itself registered is removed.
  std::optional<ActivityRecipient> remove(const std::string& token, const domain::DeviceID& owner);
  void removeAll(const domain::DeviceID& device);
  // Oldest registration first.
  std::vector<ActivityRecipient> recipients(const qv::Uuid& session) const;
  std::int64_t count() const;
  void prune(qv::Timestamp now);

 private:
  void trim(const domain::DeviceID& device);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, ActivityRecipient> recipients_;
};

}  // namespace qv::notifications
