// The owner's ability switches: held live, stored on every change, published to subscribers, and
// announced to every connected session.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "AgentCore/AgentPermissionsProviding.h"
#include "AgentCore/EventBroadcasting.h"
#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/Badge.h"
#include "Concurrency/BroadcastStream.h"
#include "Concurrency/TaskHandle.h"
#include "domain/AgentPermissions.h"
#include "platform/settings/SettingsStore.h"

namespace qv::agent {

class AgentPermissionsStorage {
 public:
  virtual ~AgentPermissionsStorage() = default;
  virtual domain::AgentPermissions load() const = 0;
  virtual void save(const domain::AgentPermissions& permissions) = 0;
};

// One Bool per ability under the prefix and the ability's name; an absent key is off. Kept in the
// owner's settings store, the user-defaults stand-in.
class UserDefaultsPermissionsStorage final : public AgentPermissionsStorage {
 public:
  static constexpr std::string_view standardPrefix = "permissions.";

  UserDefaultsPermissionsStorage(std::shared_ptr<platform::SettingsStore> defaults,
                                 std::string keyPrefix = std::string(standardPrefix))
      : defaults_(std::move(defaults)), keyPrefix_(std::move(keyPrefix)) {}

  domain::AgentPermissions load() const override;
  // Writes all seven keys every time.
  void save(const domain::AgentPermissions& permissions) override;

 private:
  std::shared_ptr<platform::SettingsStore> defaults_;
  std::string keyPrefix_;
};

class AgentPermissionsRegistry final : public AgentPermissionsProviding,
                                       public concurrency::Actor,
                                       public std::enable_shared_from_this<AgentPermissionsRegistry> {
 public:
  // Subscribers keep the newest sets when they fall behind.
  static constexpr std::int64_t subscriberBuffer = 8;

  static std::shared_ptr<AgentPermissionsRegistry> make(const concurrency::Executor& executor,
                                                        std::shared_ptr<AgentPermissionsStorage> storage);
  AgentPermissionsRegistry(concurrency::Badge<AgentPermissionsRegistry>, const concurrency::Executor& executor,
                           std::shared_ptr<AgentPermissionsStorage> storage);

  concurrency::Async<domain::AgentPermissions> current() override;
  // The sets published from now on; the current one is not replayed.
  concurrency::AsyncStream<domain::AgentPermissions> updates() { return broadcast_->subscribe(); }
  // Switches one ability; an unchanged set is neither saved nor published.
  concurrency::Async<domain::AgentPermissions> set(domain::AgentAbility ability, bool enabled);
  concurrency::Async<domain::AgentPermissions> replace(domain::AgentPermissions permissions);

 private:
  domain::AgentPermissions currentOnStrand() const { return state_; }
  domain::AgentPermissions setOnStrand(domain::AgentAbility ability, bool enabled);
  domain::AgentPermissions replaceOnStrand(domain::AgentPermissions candidate);

  domain::AgentPermissions state_;
  std::shared_ptr<AgentPermissionsStorage> storage_;
  std::shared_ptr<concurrency::BroadcastStream<domain::AgentPermissions>> broadcast_;
};

// Pushes every change of the switches to every connected session as the switches-changed event.
class AgentPermissionsAnnouncer final : public concurrency::Actor,
                                        public std::enable_shared_from_this<AgentPermissionsAnnouncer> {
 public:
  static std::shared_ptr<AgentPermissionsAnnouncer> make(const concurrency::Executor& executor,
                                                         std::shared_ptr<AgentPermissionsRegistry> registry,
                                                         std::shared_ptr<EventBroadcasting> sessions);
  AgentPermissionsAnnouncer(concurrency::Badge<AgentPermissionsAnnouncer>, const concurrency::Executor& executor,
                            std::shared_ptr<AgentPermissionsRegistry> registry,
                            std::shared_ptr<EventBroadcasting> sessions);
  ~AgentPermissionsAnnouncer();

  // Restarts the forwarding: one set at a time, each broadcast awaited before the next is taken.
  concurrency::Async<void> start();
  concurrency::Async<void> stop();

 private:
  void startOnStrand();
  void stopOnStrand();

  std::shared_ptr<AgentPermissionsRegistry> registry_;
  std::shared_ptr<EventBroadcasting> sessions_;
  std::optional<concurrency::TaskHandle> task_;
};

}  // namespace qv::agent
