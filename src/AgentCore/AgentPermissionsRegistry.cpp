// The switches' storage, registry and announcer.
#include "AgentCore/AgentPermissionsRegistry.h"

#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {

using concurrency::Async;
using domain::AgentAbility;
using domain::AgentPermissions;

AgentPermissions UserDefaultsPermissionsStorage::load() const {
  AgentPermissions permissions;
  for (AgentAbility ability : qv::allCases<AgentAbility>()) {
    if (defaults_->boolean(keyPrefix_ + std::string(qv::rawValue(ability))).value_or(false))
      permissions.set(ability, true);
  }
  return permissions;
}

void UserDefaultsPermissionsStorage::save(const AgentPermissions& permissions) {
  for (AgentAbility ability : qv::allCases<AgentAbility>())
    defaults_->set(keyPrefix_ + std::string(qv::rawValue(ability)), permissions.allows(ability));
}

std::shared_ptr<AgentPermissionsRegistry> AgentPermissionsRegistry::make(
    const concurrency::Executor& executor, std::shared_ptr<AgentPermissionsStorage> storage) {
  return concurrency::makeActor<AgentPermissionsRegistry>(executor, std::move(storage));
}

AgentPermissionsRegistry::AgentPermissionsRegistry(concurrency::Badge<AgentPermissionsRegistry>,
                                                   const concurrency::Executor& executor,
                                                   std::shared_ptr<AgentPermissionsStorage> storage)
    : Actor(executor),
      state_(storage->load()),
      storage_(std::move(storage)),
      broadcast_(concurrency::BroadcastStream<AgentPermissions>::make(
          concurrency::BufferingPolicy::bufferingNewest(subscriberBuffer), 0)) {}

Async<AgentPermissions> AgentPermissionsRegistry::current() {
  return onStrand(&AgentPermissionsRegistry::currentOnStrand);
}

Async<AgentPermissions> AgentPermissionsRegistry::set(AgentAbility ability, bool enabled) {
  return onStrand(&AgentPermissionsRegistry::setOnStrand, ability, enabled);
}

AgentPermissions AgentPermissionsRegistry::setOnStrand(AgentAbility ability, bool enabled) {
  return replaceOnStrand(state_.setting(ability, enabled));
}

Async<AgentPermissions> AgentPermissionsRegistry::replace(AgentPermissions permissions) {
  return onStrand(&AgentPermissionsRegistry::replaceOnStrand, std::move(permissions));
}

AgentPermissions AgentPermissionsRegistry::replaceOnStrand(AgentPermissions candidate) {
  if (candidate == state_) return state_;
  state_ = std::move(candidate);
  storage_->save(state_);
  broadcast_->send(state_);
  return state_;
}

std::shared_ptr<AgentPermissionsAnnouncer> AgentPermissionsAnnouncer::make(
    const concurrency::Executor& executor, std::shared_ptr<AgentPermissionsRegistry> registry,
    std::shared_ptr<EventBroadcasting> sessions) {
  return concurrency::makeActor<AgentPermissionsAnnouncer>(executor, std::move(registry), std::move(sessions));
}

AgentPermissionsAnnouncer::AgentPermissionsAnnouncer(concurrency::Badge<AgentPermissionsAnnouncer>,
                                                     const concurrency::Executor& executor,
                                                     std::shared_ptr<AgentPermissionsRegistry> registry,
                                                     std::shared_ptr<EventBroadcasting> sessions)
    : Actor(executor), registry_(std::move(registry)), sessions_(std::move(sessions)) {}

AgentPermissionsAnnouncer::~AgentPermissionsAnnouncer() {
  if (task_) task_->cancel();
}

Async<void> AgentPermissionsAnnouncer::start() { return onStrand(&AgentPermissionsAnnouncer::startOnStrand); }
Async<void> AgentPermissionsAnnouncer::stop() { return onStrand(&AgentPermissionsAnnouncer::stopOnStrand); }

void AgentPermissionsAnnouncer::startOnStrand() {
  stopOnStrand();
  auto forward = [updates = registry_->updates(), sessions = sessions_](
                     concurrency::CancelToken token) mutable -> Async<void> {
    const wire::WireCodec codec;
    while (!token.stop_requested()) {
      auto next = co_await updates.next(token);
      if (!next) co_return;
      auto payload = codec.encode(wire::AgentPermissionsChangedEvent::make(*next));
      if (!payload) continue;
      co_await sessions->broadcast(std::move(*payload), wire::MessageType::agentPermissionsChanged);
    }
  };
  task_ = concurrency::spawn(generalExecutor(), std::move(forward));
}

void AgentPermissionsAnnouncer::stopOnStrand() {
  if (task_) task_->cancel();
  task_.reset();
}

}  // namespace qv::agent
