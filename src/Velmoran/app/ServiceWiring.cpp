// Request services in their registration order. A domain whose subsystem is not built yet keeps its
// place as a comment, so it is added where it belongs. The steps are defined in ServiceWiring*.cpp.
#include "Velmoran/app/ServiceWiring.h"

#include "AgentCore/ServiceRegistry.h"
#include "Velmoran/app/ServiceWiringSteps.h"

namespace qv::app {

void ServiceWiring::add(std::shared_ptr<agent::AgentService> service) const {
  composition.services->registerService(std::move(service));
}

concurrency::Async<void> registerRequestServices(const ServiceWiring& wiring) {
  auto notifications = std::make_shared<NotificationSlot>();
  addWorkspace(wiring);
  addFiles(wiring);
  addControl(wiring, notifications);
  // Transfer service, with the removal of attachments when a session ends; the database exports offer
  // their files through it.
  auto transfers = co_await addTransfers(wiring);
  addSearch(wiring);
  addDatabases(wiring, std::move(transfers));
  // Git service, then the probe for the git version.
  co_await addGit(wiring);
  // AI session service.
  addAI(wiring);
  // Process service, local preview service, then the managed processes the previous run left running.
  auto managed = co_await addProcesses(wiring, notifications);
  addPreview(wiring);
  co_await recoverOrphans(wiring, std::move(managed));
  // Notification service (after the managed-process observers and the notification rules), then what
  // produces its events from the terminals.
  auto notificationService = addNotificationService(wiring);
  notifications->set(notificationService);
  auto questions = co_await addNotificationProducers(wiring, notificationService);
  // The AI session notifier (after the terminal question notifier) and the AI Live Activities.
  co_await addAINotifiers(wiring, notificationService);
  // Build-watch service, started once registered; it publishes through the notification service.
  co_await addBuildWatch(wiring, notificationService);
  // Terminal service: the last registration.
  addTerminal(wiring, std::move(questions));
  co_return;
}

}  // namespace qv::app
