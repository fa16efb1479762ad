// Live Activity content states pushed as an update or an end to every token of their subject.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "NotificationService/ActivityRegistry.h"
#include "NotificationService/OutgoingPush.h"
#include "NotificationService/PushRegistry.h"
#include "contracts/LiveActivityContracts.h"

namespace qv::notifications {

namespace LiveActivityPush {

QV_ENUM(Event, update, end)

inline constexpr std::string_view topicSuffix = ".push-type.liveactivity";
// An update goes stale after this long; an end with an outcome stays this long before dismissal.
inline constexpr std::chrono::seconds staleAfter{1800};
inline constexpr std::chrono::seconds dismissAfter{180};

// {"aps": {"timestamp", "event", "content-state", "stale-date"?, "dismissal-date"?}} with whole seconds;
// the content state never carries the failed job's name. None only when encoding fails.
std::optional<qv::Bytes> body(const contracts::LiveActivityStateDTO& state, Event event, qv::Timestamp now,
                              std::optional<qv::Timestamp> staleDate,
                              std::optional<qv::Timestamp> dismissalDate);

}  // namespace LiveActivityPush

class ActivityUpdates {
 public:
  // A device's push address (its app topic and environment), or none.
  using Address = std::function<concurrency::Async<std::optional<PushRecipient>>(domain::DeviceID)>;

  ActivityUpdates(std::shared_ptr<ActivityRegistry> registry, std::shared_ptr<PushSending> sender,
                  Address address);

  // `ending` forces an end (true) or an update (false); without it a finished stage ends. Gives the
  // number of pushes handed to the sender. An end forgets every token of the subject.
  concurrency::Async<std::int64_t> publish(contracts::LiveActivityStateDTO state, qv::Uuid session,
                                           qv::Timestamp now, std::optional<bool> ending) const;

 private:
  std::shared_ptr<ActivityRegistry> registry_;
  std::shared_ptr<PushSending> sender_;
  Address address_;
};

}  // namespace qv::notifications
