// Repeats of one kind about one subject within a window are not announced again.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "NotificationService/ActiveScreens.h"
#include "domain/DomainEvent.h"

namespace qv::notifications {

class RecentAnnouncements {
 public:
  static constexpr std::chrono::seconds defaultWindow{60};

  RecentAnnouncements(qv::Duration quietFor, Now now);

  // True to announce, remembering it. Resolved approvals, new devices and subjects without a key are
  // always announced and never remembered; `force` (a reminder) announces and restarts the window. A
  // suppressed repeat does not extend the window.
  bool shouldAnnounce(const domain::DomainEvent& event, std::optional<qv::Timestamp> at, bool force);
  std::int64_t count() const;

 private:
  qv::Duration quietFor_;
  Now now_;
  using Key = std::pair<domain::EventKindDiscriminator, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, qv::Timestamp> announced_;
  // The same entries by time, so a sweep visits only those that lapsed rather than every one.
  std::set<std::pair<qv::Timestamp, Key>> byTime_;
};

}  // namespace qv::notifications
