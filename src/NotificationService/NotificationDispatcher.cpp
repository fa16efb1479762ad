// The dispatcher: decision, recipients, skipping, fanout, foreground devices, then held or sent pushes.
#include "NotificationService/NotificationDispatcher.h"

#include "NotificationService/detail/NotificationLog.h"

namespace qv::notifications {

using concurrency::Async;

NotificationDispatcher::NotificationDispatcher(std::shared_ptr<NotificationRules> rules,
                                               std::shared_ptr<PushRegistry> registry,
                                               NotificationFanout fanout, std::shared_ptr<PushSending> sender,
                                               std::shared_ptr<ClientPresenceRegistry> presence,
                                               std::shared_ptr<DeferredPush> deferred)
    : rules_(std::move(rules)),
      registry_(std::move(registry)),
      fanout_(std::move(fanout)),
      sender_(std::move(sender)),
      presence_(std::move(presence)),
      deferred_(std::move(deferred)) {}

// Once the rules are loaded their published settings answer at once, without a hop onto their strand.
Async<RuleDecision> NotificationDispatcher::decide(const domain::DomainEvent& event, qv::Timestamp at) const {
  if (const auto loaded = rules_->loadedEvaluator()) co_return loaded->decide(event, at);
  co_await rules_->loadIfNeeded();
  const auto evaluator = co_await rules_->evaluator();
  co_return evaluator.decide(event, at);
}

Async<bool> NotificationDispatcher::isSuppressed(domain::DomainEvent event, qv::Timestamp at) const {
  const auto decision = co_await decide(event, at);
  co_return std::holds_alternative<RuleDecisionCase::suppress>(decision);
}

Async<NotificationDispatcher::Outcome> NotificationDispatcher::dispatch(
    domain::DomainEvent event, std::optional<contracts::NotificationPayload::ApprovalSummary> approval,
    std::optional<contracts::WatchQuestion> question, qv::Timestamp at, DeviceSet skipping) const {
  const auto decision = co_await decide(event, at);
  if (const auto* suppressed = std::get_if<RuleDecisionCase::suppress>(&decision))
    co_return Outcome{suppressed->reason, {}, {}};

  auto recipients = co_await registry_->loadedRecipients();
  const auto before = recipients.size();
  std::erase_if(recipients,
                [&](const PushRecipient& recipient) { return skipping.contains(recipient.device); });
  if (recipients.size() < before)
    detail::notificationLog().notice("%ld recipients skipped: their screen shows this subject",
                                     {platform::publicValue(before - recipients.size())});

  const auto payload =
      contracts::NotificationPayload::fromEvent(event, std::move(approval), std::move(question));
  auto built = fanout_.pushes(payload, recipients);
  if (built.pushes.empty()) {
    detail::notificationLog().notice(
        "no push: %ld recipients, %ld without a usable token or key",
        {platform::publicValue(recipients.size()), platform::publicValue(built.unusable.size())});
    co_return Outcome{std::nullopt, {}, std::move(built.unusable)};
  }
  co_return co_await send(payload, std::move(built));
}

Async<NotificationDispatcher::Outcome> NotificationDispatcher::send(
    const contracts::NotificationPayload& payload, NotificationFanout::Result built) const {
  const auto foreground = presence_ ? presence_->activeDevices() : DeviceSet{};
  const auto builtCount = built.pushes.size();
  std::vector<OutgoingPush> toSend;
  for (auto& push : built.pushes) {
    if (!foreground.contains(push.device)) toSend.push_back(std::move(push));
  }
  Outcome outcome{std::nullopt, {}, std::move(built.unusable)};
  if (toSend.empty()) {
    detail::notificationLog().notice("push held: %ld recipients are looking at the app",
                                     {platform::publicValue(builtCount)});
    co_return outcome;
  }
  for (const auto& push : toSend) outcome.delivered.insert(push.device);
  if (deferred_) {
    for (auto& push : toSend) {
      const auto device = push.device;
      DeferredPush::Send action = [sender = sender_, push = std::move(push)]() -> Async<void> {
        if (!sender) co_return;
        std::vector<OutgoingPush> one{push};
        co_await sender->send(std::move(one));
      };
      deferred_->hold(payload.eventID, device, std::move(action));
    }
    co_return outcome;
  }
  if (sender_) {
    const auto refused = co_await sender_->send(std::move(toSend));
    for (const auto& device : refused) {
      outcome.delivered.erase(device);
      outcome.failed.insert(device);
    }
  }
  co_return outcome;
}

}  // namespace qv::notifications
