// The notification service's own work: the publish path in its fixed order, attention (screens, presence
// and sightings), push addresses and Live Activity tokens, rules and history.
#include "AgentCore/notifications/NotificationAgentService.h"

#include "Diagnostics/LogSubsystem.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
using contracts::NotificationServiceError;

namespace {

const platform::Logger& notificationLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::notifications));
  return logger;
}


std::string reasonText(const notifications::SuppressionReason& reason) {
  namespace Case = notifications::SuppressionReasonCase;
  if (const auto* rule = std::get_if<Case::disabledByRule>(&reason))
    return "disabledByRule(" + rule->rule.rawValue.text() + ")";
  if (const auto* kind = std::get_if<Case::disabledByDefault>(&reason))
    return "disabledByDefault(" + std::string(qv::rawValue(kind->kind)) + ")";
  if (std::holds_alternative<Case::quietHours>(reason)) return "quietHours";
  return "repeated";
}

contracts::EventHistoryEntryDTO toDTO(const notifications::HistoryEntry& entry) {
  return {entry.id,          std::string(qv::rawValue(entry.kind)),
          entry.occurredAt,  entry.subjectKey,
          entry.subjectName, entry.exitCode};
}

}  // namespace

NotificationAgentService::NotificationAgentService(Parts parts) : parts_(std::move(parts)) {}

// MARK: Publishing

Async<NotificationAgentService::Outcome> NotificationAgentService::publish(
    domain::DomainEvent event, std::optional<contracts::NotificationPayload::ApprovalSummary> approval,
    std::optional<contracts::WatchQuestion> question, std::optional<qv::Timestamp> settledAt, bool force) {
  const auto& p = parts_;
  const auto subjectKey = domain::objectKey(event.subject);
  const std::string kindName(qv::rawValue(domain::discriminator(event.kind)));
  p.screens->prune();
  auto viewers = p.screens->devices(subjectKey);
  if (p.presence)
    std::erase_if(viewers, [&](const domain::DeviceID& device) { return !p.presence->isActive(device); });
  std::set<std::string> seenKeys;
  if (subjectKey) seenKeys.insert(*subjectKey);
  for (const auto& device : viewers) sightings_.record(seenKeys, device, p.now());
  if (settledAt) {
    const auto seen = sightings_.devices(subjectKey, *settledAt);
    std::size_t added = 0;
    for (const auto& device : seen) added += viewers.insert(device).second ? 1 : 0;
    if (added > 0)
      notificationLog().notice("%ld recipients skipped: saw the subject after it settled",
                               {platform::publicValue(added)});
  }
  // The history takes the event in its queue before it is streamed, so a device that asks for the history
  // after the event reached it finds it there; the publisher does not wait for it. The activity stamp is
  // awaited only when the rules say it is due.
  if (p.history) p.history->recordInOrder(event);
  if (const auto at = p.now(); p.rules->needsActivityNote(subjectKey, at)) co_await p.rules->noteActivity(subjectKey, at);
  if (p.repeats && !p.repeats->shouldAnnounce(event, p.now(), force)) {
    notificationLog().info("event %{public}s: repeated, not announced", {platform::publicValue(kindName)});
    co_return Outcome{notifications::SuppressionReasonCase::repeated{}, {}, {}};
  }
  const bool suppressed = co_await p.dispatcher->isSuppressed(event, p.now());
  notifications::DeviceSet streamed;
  auto skip = viewers;
  if (!suppressed) {
    streamed = p.streams->publish(event);
    if (!p.presence) skip.insert(streamed.begin(), streamed.end());
  }
  auto outcome = co_await p.dispatcher->dispatch(event, std::move(approval), std::move(question), p.now(),
                                                 std::move(skip));
  if (!outcome.suppressed) {
    notificationLog().notice(
        "event %{public}s: streamed %ld, pushed %ld, not pushed %ld",
        {platform::publicValue(kindName), platform::publicValue(streamed.size()),
         platform::publicValue(outcome.delivered.size()), platform::publicValue(outcome.failed.size())});
  } else {
    notificationLog().notice(
        "event %{public}s: suppressed %{public}s",
        {platform::publicValue(kindName), platform::publicValue(reasonText(*outcome.suppressed))});
  }
  co_return outcome;
}

// MARK: Attention

void NotificationAgentService::noteSightings(const domain::DeviceID& device) {
  if (!parts_.presence || !parts_.presence->isActive(device)) return;
  sightings_.record(parts_.screens->subjects(device), device, parts_.now());
}

Async<void> NotificationAgentService::screenOpened(contracts::ActiveScreenRequest request,
                                                   domain::DeviceID device) {
  noteSightings(device);
  parts_.screens->record(request.allSubjectKeys(), device);
  noteSightings(device);
  co_return;
}

Async<void> NotificationAgentService::setActiveScreen(contracts::ActiveScreenRequest request,
                                                      domain::DeviceID device) {
  co_await screenOpened(std::move(request), std::move(device));
}

Async<void> NotificationAgentService::updatePresence(contracts::ClientPresenceState state,
                                                     domain::DeviceID device) {
  noteSightings(device);
  if (parts_.presence) parts_.presence->update(state, device);
  noteSightings(device);
  std::int64_t cancelled = 0;
  if (state == contracts::ClientPresenceState::active && parts_.deferred)
    cancelled = parts_.deferred->cancelAll(device);
  notificationLog().notice("presence %{public}s: %ld held pushes cancelled",
                           {platform::publicValue(std::string(qv::rawValue(state))),
                            platform::publicValue(std::to_string(cancelled))});
  co_return;
}

Async<void> NotificationAgentService::forget(domain::DeviceID device) {
  noteSightings(device);
  parts_.screens->forget(device);
  if (parts_.presence) parts_.presence->forget(device);
  parts_.streams->finish(device);
  co_return;
}

// MARK: Push addresses and Live Activity tokens

Async<std::expected<void, NotificationServiceError>> NotificationAgentService::registerPushToken(
    contracts::RegisterPushTokenRequest request, domain::DeviceID device) {
  const auto deviceClass = contracts::deviceClass(request.deviceClass) == domain::DeviceClass::delegated
                               ? contracts::DeviceClassDTO::delegated
                               : contracts::DeviceClassDTO::fullClient;
  co_return co_await registerRecipient(std::move(request), std::move(device), deviceClass);
}

Async<std::expected<void, NotificationServiceError>> NotificationAgentService::registerRecipient(
    contracts::RegisterPushTokenRequest request, domain::DeviceID device,
    contracts::DeviceClassDTO deviceClass) {
  auto checked = contracts::checkRegistration(request);
  if (!checked) co_return std::unexpected(checked.error());
  notifications::PushRecipient recipient{std::move(device),
                                         std::move(request.token),
                                         std::move(request.agreementKey),
                                         deviceClass,
                                         parts_.now(),
                                         std::move(request.topic),
                                         contracts::pushEnvironment(request.environment)};
  co_await parts_.registry->registerRecipient(std::move(recipient));
  co_return std::expected<void, NotificationServiceError>{};
}

Async<std::expected<void, NotificationServiceError>> NotificationAgentService::registerActivityToken(
    contracts::RegisterActivityTokenRequest request, domain::DeviceID device) {
  if (request.token.empty()) co_return std::unexpected(NotificationServiceError::emptyToken);
  if (parts_.activities)
    parts_.activities->registerRecipient(
        {std::move(request.token), std::move(device), request.session, parts_.now()});
  co_return std::expected<void, NotificationServiceError>{};
}

Async<void> NotificationAgentService::forgetActivityToken(contracts::ForgetActivityTokenRequest request) {
  if (parts_.activities) parts_.activities->remove(request.token);
  co_return;
}

// MARK: Rules and history

Async<contracts::NotificationSettingsDTO> NotificationAgentService::notificationSettings() {
  co_await parts_.rules->loadIfNeeded();
  (void)co_await parts_.rules->sweep();
  co_return contracts::toDTO(co_await parts_.rules->settings());
}

Async<contracts::NotificationSettingsDTO> NotificationAgentService::updateNotificationSettings(
    contracts::NotificationSettingsDTO settings) {
  co_await parts_.rules->update(contracts::toDomain(settings));
  co_return contracts::toDTO(co_await parts_.rules->settings());
}

Async<std::vector<contracts::EventHistoryEntryDTO>> NotificationAgentService::eventHistory() {
  std::vector<contracts::EventHistoryEntryDTO> entries;
  if (!parts_.history) co_return entries;
  for (const auto& entry : co_await parts_.history->allEntries()) entries.push_back(toDTO(entry));
  co_return entries;
}

// MARK: Forgetting a revoked device

NotificationForgetting::NotificationForgetting(std::shared_ptr<notifications::PushRegistry> recipients,
                                               std::shared_ptr<notifications::ActivityRegistry> activities,
                                               std::shared_ptr<notifications::DeferredPush> deferred,
                                               std::shared_ptr<notifications::EventStreams> streams)
    : recipients_(std::move(recipients)),
      activities_(std::move(activities)),
      deferred_(std::move(deferred)),
      streams_(std::move(streams)) {}

Async<void> NotificationForgetting::forget(domain::DeviceID device) {
  co_await recipients_->remove(device);
  if (activities_) activities_->removeAll(device);
  if (deferred_) deferred_->cancelAll(device);
  if (streams_) streams_->finish(device);
}

}  // namespace qv::agent
