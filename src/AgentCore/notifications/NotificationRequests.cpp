// The notification request service: the message table, each request decoded and answered, and one pump
// per live subscription that sends an event only once the session has taken the one before.
#include "AgentCore/notifications/NotificationAgentService.h"

#include "AgentCore/journal/AccessSubjects.h"
#include "Concurrency/TaskHandle.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {

using concurrency::Async;
using contracts::NotificationServiceError;
using wire::MessageType;

namespace {

const wire::WireCodec& codec() {
  static const wire::WireCodec shared;
  return shared;
}

// A reply that cannot be written goes out empty.
template <class T>
ServiceOutcome encodedResponse(const T& value) {
  auto payload = codec().encode(value);
  if (!payload) return responseOutcome(qv::Bytes{}, false);
  return responseOutcome(std::move(*payload), false);
}

ServiceOutcome acknowledgement() {
  return encodedResponse(contracts::NotificationAcknowledgementDTO{});
}

template <class T>
std::optional<T> decoded(const ServiceRequest& request) {
  auto value = codec().decode<T>(request.payload);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

domain::CapabilitySet NotificationAgentService::requiredCapability(MessageType) const {
  return domain::CapabilitySet::view;
}

ServiceFailure NotificationAgentService::failure(NotificationServiceError error) {
  auto payload = contracts::notificationErrorPayload(error);
  return ServiceFailure{std::move(payload.code), std::move(payload.domain), payload.retryable, std::nullopt};
}

Async<ServiceOutcome> NotificationAgentService::handle(ServiceRequest request) {
  const auto type = request.messageType;
  if (type == MessageType::notificationRules) co_return encodedResponse(co_await notificationSettings());
  if (type == MessageType::eventHistory) {
    auto entries = co_await eventHistory();
    co_return encodedResponse(contracts::EventHistoryResponse{std::move(entries)});
  }
  if (type == MessageType::subscribeNotifications) {
    auto executor = co_await asio::this_coro::executor;
    co_return subscribe(request.session.device, executor);
  }
  if (type == MessageType::updateNotificationRules && request.session.deviceClass == DeviceClass::delegated)
    co_return failureOutcome(ServiceFailure::notPermittedForDevice);
  co_return co_await handleWithPayload(std::move(request));
}

std::optional<AccessSubject> NotificationAgentService::accessSubject(const ServiceRequest& request) const {
  return AccessSubjects::notification(PeekedRequest{request.messageType, request.payload.span(), request.isBinary});
}

std::optional<AccessSubject> NotificationAgentService::accessSubject(const ServiceRequest& request,
                                                                     const ServiceOutcome&) const {
  return accessSubject(request);
}

Async<ServiceOutcome> NotificationAgentService::handleWithPayload(ServiceRequest request) {
  const auto type = request.messageType;
  const auto& device = request.session.device;
  if (type == MessageType::updateNotificationRules) {
    auto asked = decoded<contracts::UpdateNotificationSettingsRequest>(request);
    if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
    co_return encodedResponse(co_await updateNotificationSettings(std::move(asked->settings)));
  }
  if (type == MessageType::registerPushAddress) {
    auto asked = decoded<contracts::RegisterPushTokenRequest>(request);
    if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
    const auto deviceClass = request.session.deviceClass == DeviceClass::delegated
                                 ? contracts::DeviceClassDTO::delegated
                                 : contracts::DeviceClassDTO::fullClient;
    auto registered = co_await registerRecipient(std::move(*asked), device, deviceClass);
    if (!registered) co_return failureOutcome(failure(registered.error()));
    co_return acknowledgement();
  }
  if (type == MessageType::screenOpened) {
    auto asked = decoded<contracts::ActiveScreenRequest>(request);
    if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
    co_await screenOpened(std::move(*asked), device);
    co_return acknowledgement();
  }
  if (type == MessageType::registerLiveActivity) {
    auto asked = decoded<contracts::RegisterActivityTokenRequest>(request);
    if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
    auto registered = co_await registerActivityToken(std::move(*asked), device);
    if (!registered) co_return failureOutcome(failure(registered.error()));
    co_return acknowledgement();
  }
  if (type == MessageType::removeLiveActivity) {
    auto asked = decoded<contracts::ForgetActivityTokenRequest>(request);
    if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
    // A device removes only the tokens it registered itself; another's is acknowledged and left.
    if (parts_.activities) parts_.activities->remove(asked->token, device);
    co_return acknowledgement();
  }
  if (type == MessageType::devicePresence) {
    auto asked = decoded<contracts::ClientPresenceRequest>(request);
    if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
    co_await updatePresence(asked->state, device);
    co_return acknowledgement();
  }
  co_return ServiceOutcomeCase::unsupported{};
}

// MARK: Live subscriptions

ServiceOutcome NotificationAgentService::subscribe(const domain::DeviceID& device,
                                                   const concurrency::Executor& executor) {
  auto [events, token] = parts_.streams->subscribe(device);
  auto [items, output] = ServiceItemStream::makeStream();
  auto subscription = std::make_shared<notifications::EventStreams::Stream>(std::move(events));
  std::weak_ptr<notifications::EventStreams> streams = parts_.streams;
  // Holds the service's streams weakly; an event is taken from the subscription only once the session
  // has sent the one before, so a device that stops reading leaves its events in the bounded buffer.
  auto pump = [subscription, output, streams, token](concurrency::CancelToken cancel) -> Async<void> {
    for (;;) {
      auto next = co_await subscription->next(cancel);
      if (!next) break;
      const auto payload = contracts::NotificationPayload::fromEvent(*next, std::nullopt, std::nullopt);
      auto encoded = codec().encode(payload);
      if (!encoded) continue;
      if (std::holds_alternative<concurrency::yield_result::Terminated>(
              output.yield(ServiceStreamItem{std::move(*encoded), false, std::nullopt})))
        break;
      co_await output.drained(cancel);
    }
    output.finish();
    if (auto alive = streams.lock()) alive->unsubscribe(token);
  };
  auto task = concurrency::spawn(executor, std::move(pump));
  output.onTermination([task, streams, token](concurrency::StreamTermination) {
    task.cancel();
    if (auto alive = streams.lock()) alive->unsubscribe(token);
  });
  return ServiceOutcomeCase::stream{std::move(items)};
}

}  // namespace qv::agent
