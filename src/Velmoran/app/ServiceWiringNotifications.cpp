// Wiring of the notification service, and the ways services built before it publish through it.
#include "AgentCore/notifications/NotificationAgentService.h"
#include "AgentCore/notifications/NotificationObjects.h"
#include "AgentCore/notifications/NotificationProducers.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/app/ServiceWiringSteps.h"

namespace qv::app {

std::function<concurrency::Async<void>(domain::DeviceID, std::string)> announcingNewDevices(
    const ServiceWiring& wiring, std::shared_ptr<const NotificationSlot> slot) {
  return [slot = std::move(slot), also = wiring.deviceAnnounced, clock = wiring.composition.clock](
             domain::DeviceID device, std::string name) -> concurrency::Async<void> {
    if (also) co_await also(device, name);
    auto service = slot->get();
    if (!service) co_return;
    auto event = agent::newDeviceEvent(device, name, clock());
    co_await service->publish(std::move(event), std::nullopt, std::nullopt, std::nullopt, false);
  };
}

// A crash that stays down is announced through the notification service, once it exists.
agent::EventPublishing publishingThrough(std::shared_ptr<const NotificationSlot> slot) {
  return [slot = std::move(slot)](domain::DomainEvent event) -> concurrency::Async<void> {
    auto service = slot->get();
    if (!service) co_return;
    co_await service->publish(std::move(event), std::nullopt, std::nullopt, std::nullopt, false);
  };
}

// Pushes are sealed with the agent's own key pair and go out through the rendezvous nodes.
std::shared_ptr<agent::NotificationAgentService> addNotificationService(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  auto keys = c.identity->keyPair();
  auto agent = c.identity->deviceID();
  if (!keys || !agent) return nullptr;
  notifications::NotificationFanout fanout(
      notifications::PayloadCrypto(std::make_shared<security::SealedNotification>(*keys)), *agent);
  auto sender = c.reachability->pushSender(c.clock);
  const auto& n = *c.notifications;
  auto dispatcher = std::make_shared<const notifications::NotificationDispatcher>(
      n.rules, n.recipients, std::move(fanout), std::move(sender), n.presence, n.deferred);
  auto service = n.service(std::move(dispatcher));
  wiring.add(service);
  // The history saves a moment after each event; what the last moment recorded is written at the stop.
  wiring.onLastStop([history = n.history]() { return history->flush(); });
  return service;
}

}  // namespace qv::app
