// Repeat suppression: one decision and update under one lock; each announcement sweeps what lapsed.
#include "NotificationService/RecentAnnouncements.h"

namespace qv::notifications {

RecentAnnouncements::RecentAnnouncements(qv::Duration quietFor, Now now)
    : quietFor_(quietFor), now_(std::move(now)) {}

bool RecentAnnouncements::shouldAnnounce(const domain::DomainEvent& event, std::optional<qv::Timestamp> at,
                                         bool force) {
  using K = domain::EventKindDiscriminator;
  const auto kind = domain::discriminator(event.kind);
  if (kind == K::approvalResolved || kind == K::newDevicePaired) return true;
  auto subject = domain::objectKey(event.subject);
  if (!subject) return true;
  const auto instant = at ? *at : now_();
  auto key = std::make_pair(kind, std::move(*subject));
  std::lock_guard lock(mutex_);
  if (!force) {
    auto found = announced_.find(key);
    if (found != announced_.end() && instant - found->second < quietFor_) return false;
  }
  auto [entry, inserted] = announced_.try_emplace(key, instant);
  if (!inserted) {
    byTime_.erase(std::make_pair(entry->second, key));
    entry->second = instant;
  }
  byTime_.emplace(instant, std::move(key));
  while (!byTime_.empty() && instant - byTime_.begin()->first >= quietFor_) {
    announced_.erase(byTime_.begin()->second);
    byTime_.erase(byTime_.begin());
  }
  return true;
}

std::int64_t RecentAnnouncements::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(announced_.size());
}

}  // namespace qv::notifications
