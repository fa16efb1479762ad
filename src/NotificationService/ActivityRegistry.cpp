// The activity registry: replace by token, trim per device, prune by age.
#include "NotificationService/ActivityRegistry.h"

#include <algorithm>

namespace qv::notifications {

namespace {

void oldestFirst(std::vector<ActivityRecipient>& list) {
  std::stable_sort(list.begin(), list.end(), [](const ActivityRecipient& a, const ActivityRecipient& b) {
    return a.registeredAt < b.registeredAt;
  });
}

}  // namespace

void ActivityRegistry::registerRecipient(ActivityRecipient recipient) {
  std::lock_guard lock(mutex_);
  const auto device = recipient.device;
  recipients_.insert_or_assign(recipient.token, std::move(recipient));
  trim(device);
}

void ActivityRegistry::trim(const domain::DeviceID& device) {
  std::vector<ActivityRecipient> owned;
  for (const auto& [token, recipient] : recipients_) {
    if (recipient.device == device) owned.push_back(recipient);
  }
  if (owned.size() <= perDeviceLimit) return;
  oldestFirst(owned);
  for (std::size_t index = 0; index < owned.size() - perDeviceLimit; ++index)
    recipients_.erase(owned[index].token);
}

std::optional<ActivityRecipient> ActivityRegistry::remove(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto found = recipients_.find(token);
  if (found == recipients_.end()) return std::nullopt;
  auto removed = std::move(found->second);
  recipients_.erase(found);
  return removed;
}

std::optional<ActivityRecipient> ActivityRegistry::remove(const std::string& token,
                                                          const domain::DeviceID& owner) {
  std::lock_guard lock(mutex_);
  auto found = recipients_.find(token);
  if (found == recipients_.end() || found->second.device != owner) return std::nullopt;
  auto removed = std::move(found->second);
  recipients_.erase(found);
  return removed;
}

void ActivityRegistry::removeAll(const domain::DeviceID& device) {
  std::lock_guard lock(mutex_);
  std::erase_if(recipients_, [&](const auto& entry) { return entry.second.device == device; });
}

std::vector<ActivityRecipient> ActivityRegistry::recipients(const qv::Uuid& session) const {
  std::vector<ActivityRecipient> list;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, recipient] : recipients_) {
      if (recipient.session == session) list.push_back(recipient);
    }
  }
  oldestFirst(list);
  return list;
}

std::int64_t ActivityRegistry::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(recipients_.size());
}

void ActivityRegistry::prune(qv::Timestamp now) {
  std::lock_guard lock(mutex_);
  std::erase_if(recipients_,
                [now](const auto& entry) { return now - entry.second.registeredAt >= tokenLifetime; });
}

}  // namespace qv::notifications
