// The notifications domain: rules, push addresses, history, screens, presence, Live Activity tokens and
// live subscriptions for devices, and the publish path every domain event of the agent takes.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "AgentCore/AgentService.h"
#include "NotificationService/ActivityRegistry.h"
#include "NotificationService/EventHistory.h"
#include "NotificationService/EventStreams.h"
#include "NotificationService/NotificationDispatcher.h"
#include "NotificationService/RecentAnnouncements.h"
#include "NotificationService/Sightings.h"
#include "SecurityKit/RevocationCoordinator.h"
#include "contracts/ClientPresence.h"
#include "contracts/NotificationContracts.h"

namespace qv::agent {

class NotificationAgentService final : public AgentService,
                                       public contracts::NotificationServicePort,
                                       public std::enable_shared_from_this<NotificationAgentService> {
 public:
  using Outcome = notifications::NotificationDispatcher::Outcome;

  // An absent optional part switches off exactly the steps that use it.
  struct Parts {
    std::shared_ptr<notifications::PushRegistry> registry;
    std::shared_ptr<notifications::ActiveScreens> screens;
    std::shared_ptr<const notifications::NotificationDispatcher> dispatcher;
    std::shared_ptr<notifications::NotificationRules> rules;
    std::shared_ptr<notifications::ActivityRegistry> activities;
    std::shared_ptr<notifications::EventHistory> history;
    std::shared_ptr<notifications::ClientPresenceRegistry> presence;
    std::shared_ptr<notifications::DeferredPush> deferred;
    std::shared_ptr<notifications::RecentAnnouncements> repeats;
    std::shared_ptr<notifications::EventStreams> streams;
    notifications::Now now;
  };

  explicit NotificationAgentService(Parts parts);

  wire::ServiceDomain domain() const override { return wire::ServiceDomain::notifications; }
  domain::CapabilitySet requiredCapability(wire::MessageType type) const override;
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;
  // A screen report's subject key; the answer adds nothing.
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request) const override;
  std::optional<AccessSubject> accessSubject(const ServiceRequest& request, const ServiceOutcome&) const override;

  // Viewers and sightings, history, activity stamp, repeats, rules, then the live streams and pushes.
  // `settledAt`: when the subject settled into the state the event reports; devices that saw it since
  // get no push. `force`: a reminder, announced even within the repeat window.
  concurrency::Async<Outcome> publish(domain::DomainEvent event,
                                      std::optional<contracts::NotificationPayload::ApprovalSummary> approval,
                                      std::optional<contracts::WatchQuestion> question,
                                      std::optional<qv::Timestamp> settledAt, bool force);

  concurrency::Async<void> screenOpened(contracts::ActiveScreenRequest request, domain::DeviceID device);
  concurrency::Async<void> updatePresence(contracts::ClientPresenceState state, domain::DeviceID device);
  // Drops the device's attention and ends its subscriptions.
  concurrency::Async<void> forget(domain::DeviceID device);

  // The port, for in-process callers: the request's own device class text decides.
  concurrency::Async<std::expected<void, contracts::NotificationServiceError>> registerPushToken(
      contracts::RegisterPushTokenRequest request, domain::DeviceID device) override;
  concurrency::Async<void> setActiveScreen(contracts::ActiveScreenRequest request,
                                           domain::DeviceID device) override;
  concurrency::Async<contracts::NotificationSettingsDTO> notificationSettings() override;
  concurrency::Async<contracts::NotificationSettingsDTO> updateNotificationSettings(
      contracts::NotificationSettingsDTO settings) override;
  concurrency::Async<std::vector<contracts::EventHistoryEntryDTO>> eventHistory() override;
  concurrency::Async<std::expected<void, contracts::NotificationServiceError>> registerActivityToken(
      contracts::RegisterActivityTokenRequest request, domain::DeviceID device) override;
  concurrency::Async<void> forgetActivityToken(contracts::ForgetActivityTokenRequest request) override;

  static ServiceFailure failure(contracts::NotificationServiceError error);

 private:
  concurrency::Async<std::expected<void, contracts::NotificationServiceError>> registerRecipient(
      contracts::RegisterPushTokenRequest request, domain::DeviceID device,
      contracts::DeviceClassDTO deviceClass);
  void noteSightings(const domain::DeviceID& device);
  ServiceOutcome subscribe(const domain::DeviceID& device, const concurrency::Executor& executor);
  concurrency::Async<ServiceOutcome> handleWithPayload(ServiceRequest request);

  Parts parts_;
  notifications::Sightings sightings_;
};

// What a revoked device leaves behind: its push address, its Live Activity tokens, its held pushes and
// its live subscriptions, so nothing more is sealed for its key.
class NotificationForgetting final : public security::DeviceForgetting {
 public:
  NotificationForgetting(std::shared_ptr<notifications::PushRegistry> recipients,
                         std::shared_ptr<notifications::ActivityRegistry> activities,
                         std::shared_ptr<notifications::DeferredPush> deferred,
                         std::shared_ptr<notifications::EventStreams> streams);
  concurrency::Async<void> forget(domain::DeviceID device) override;

 private:
  std::shared_ptr<notifications::PushRegistry> recipients_;
  std::shared_ptr<notifications::ActivityRegistry> activities_;
  std::shared_ptr<notifications::DeferredPush> deferred_;
  std::shared_ptr<notifications::EventStreams> streams_;
};

}  // namespace qv::agent
