// One domain event into sealed alert pushes: rules first, then recipients not looking at the subject.
#pragma once

#include <memory>
#include <optional>

#include "NotificationService/ClientPresenceRegistry.h"
#include "NotificationService/DeferredPush.h"
#include "NotificationService/NotificationFanout.h"
#include "NotificationService/NotificationRules.h"
#include "NotificationService/PushRegistry.h"

namespace qv::notifications {

// Holds the shared actors; has no state of its own and may be used from any task.
class NotificationDispatcher {
 public:
  struct Outcome {
    std::optional<SuppressionReason> suppressed;
    // Handed to the sender (or held) and not refused.
    DeviceSet delivered;
    // No push could be built for them, or the sender refused theirs.
    DeviceSet failed;
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  // Without a sender nothing is sent; without presence no device is in the app; without the held-push
  // queue pushes go to the sender at once.
  NotificationDispatcher(std::shared_ptr<NotificationRules> rules, std::shared_ptr<PushRegistry> registry,
                         NotificationFanout fanout, std::shared_ptr<PushSending> sender,
                         std::shared_ptr<ClientPresenceRegistry> presence,
                         std::shared_ptr<DeferredPush> deferred);

  concurrency::Async<bool> isSuppressed(domain::DomainEvent event, qv::Timestamp at) const;
  concurrency::Async<Outcome> dispatch(
      domain::DomainEvent event, std::optional<contracts::NotificationPayload::ApprovalSummary> approval,
      std::optional<contracts::WatchQuestion> question, qv::Timestamp at, DeviceSet skipping) const;

 private:
  concurrency::Async<RuleDecision> decide(const domain::DomainEvent& event, qv::Timestamp at) const;
  concurrency::Async<Outcome> send(const contracts::NotificationPayload& payload,
                                   NotificationFanout::Result built) const;

  std::shared_ptr<NotificationRules> rules_;
  std::shared_ptr<PushRegistry> registry_;
  NotificationFanout fanout_;
  std::shared_ptr<PushSending> sender_;
  std::shared_ptr<ClientPresenceRegistry> presence_;
  std::shared_ptr<DeferredPush> deferred_;
};

}  // namespace qv::notifications
