// The notification objects the agent builds once and shares for its whole life.
#pragma once

#include <memory>

#include "AgentCore/AgentStorageLayout.h"
#include "AgentCore/notifications/NotificationAgentService.h"
#include "Concurrency/BlockingIOExecutor.h"

namespace qv::agent {

struct NotificationObjects {
  std::shared_ptr<notifications::NotificationRules> rules;
  std::shared_ptr<notifications::EventHistory> history;
  std::shared_ptr<notifications::PushRegistry> recipients;
  std::shared_ptr<notifications::ActivityRegistry> activities;
  std::shared_ptr<notifications::ActiveScreens> screens;
  std::shared_ptr<notifications::ClientPresenceRegistry> presence;
  std::shared_ptr<notifications::DeferredPush> deferred;
  std::shared_ptr<notifications::RecentAnnouncements> repeats;
  std::shared_ptr<notifications::EventStreams> streams;
  notifications::Now now;

  // Rules and recipients over their files in the data folder, quiet hours in this process's time zone as
  // it is now, nothing loaded yet.
  static NotificationObjects make(const concurrency::Executor& executor,
                                  std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                  const AgentStorageLayout& layout, notifications::Now now);

  // What a revoked device leaves behind.
  std::shared_ptr<security::DeviceForgetting> forgetting() const;
  // The request service over these objects with the given dispatcher.
  std::shared_ptr<NotificationAgentService> service(
      std::shared_ptr<const notifications::NotificationDispatcher> dispatcher) const;
};

}  // namespace qv::agent
