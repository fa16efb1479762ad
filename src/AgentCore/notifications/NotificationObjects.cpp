// Building the shared notification objects.
#include "AgentCore/notifications/NotificationObjects.h"

#include "AgentCore/notifications/NotificationFileStorages.h"

namespace qv::agent {

NotificationObjects NotificationObjects::make(const concurrency::Executor& executor,
                                              std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                              const AgentStorageLayout& layout, notifications::Now now) {
  using namespace notifications;
  NotificationObjects made;
  made.now = now;
  auto rulesFile =
      std::make_shared<FileNotificationRules>(JsonDocumentFile::make(layout.notificationRules(), blocking));
  made.rules = NotificationRules::make(executor, domain::NotificationSettings::empty, std::move(rulesFile),
                                       domain::Calendar::current(), nullptr, now);
  made.history = EventHistory::make(executor, JsonDocumentFile::make(layout.eventHistory(), blocking));
  auto recipientsFile =
      std::make_shared<FilePushRecipients>(JsonDocumentFile::make(layout.pushRecipients(), blocking));
  made.recipients = PushRegistry::make(executor, {}, std::move(recipientsFile));
  made.activities = std::make_shared<ActivityRegistry>();
  made.screens = std::make_shared<ActiveScreens>(now);
  made.presence = std::make_shared<ClientPresenceRegistry>(now);
  made.deferred = DeferredPush::make(executor, DeferredPush::defaultDelay);
  made.repeats = std::make_shared<RecentAnnouncements>(RecentAnnouncements::defaultWindow, now);
  made.streams = std::make_shared<EventStreams>();
  return made;
}

std::shared_ptr<security::DeviceForgetting> NotificationObjects::forgetting() const {
  return std::make_shared<NotificationForgetting>(recipients, activities, deferred, streams);
}

std::shared_ptr<NotificationAgentService> NotificationObjects::service(
    std::shared_ptr<const notifications::NotificationDispatcher> dispatcher) const {
  return std::make_shared<NotificationAgentService>(
      NotificationAgentService::Parts{recipients, screens, std::move(dispatcher), rules, activities, history,
                                      presence, deferred, repeats, streams, now});
}

}  // namespace qv::agent
