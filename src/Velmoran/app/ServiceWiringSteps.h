// The steps of registerRequestServices(), one domain each, in units of their own so that each unit
// parses only the service headers of the steps it holds. Only the wiring uses these.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Concurrency/AsyncStream.h"
#include "Velmoran/app/ServiceWiring.h"

namespace qv::contracts {
struct TerminalSessionStateEvent;
}

namespace qv::domain {
struct DomainEvent;
}

namespace qv::processes {
class ManagedRegistry;
}

namespace qv::agent {
class NotificationAgentService;
class TerminalQuestionNotifier;
class TransferService;
}  // namespace qv::agent

namespace qv::app {

// The notification service once it is registered: services built before it reach it through here.
class NotificationSlot {
 public:
  void set(std::weak_ptr<agent::NotificationAgentService> service) {
    std::lock_guard lock(mutex_);
    service_ = std::move(service);
  }
  std::shared_ptr<agent::NotificationAgentService> get() const {
    std::lock_guard lock(mutex_);
    return service_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<agent::NotificationAgentService> service_;
};

// Workspaces, files and search (ServiceWiringFiles.cpp).
void addWorkspace(const ServiceWiring& wiring);
void addFiles(const ServiceWiring& wiring);
void addSearch(const ServiceWiring& wiring);

// Control (ServiceWiringControl.cpp).
void addControl(const ServiceWiring& wiring, std::shared_ptr<const NotificationSlot> notifications);

// Transfers and databases (ServiceWiringTransfers.cpp). The transfer service is handed back: the
// database exports offer their files for download through it.
concurrency::Async<std::shared_ptr<agent::TransferService>> addTransfers(const ServiceWiring& wiring);
void addDatabases(const ServiceWiring& wiring, std::shared_ptr<agent::TransferService> transfers);

// Git (ServiceWiringGit.cpp).
concurrency::Async<void> addGit(const ServiceWiring& wiring);

// AI sessions (ServiceWiringAI.cpp): the request service, then what produces notifications and Live
// Activities from the sessions, once the notification service exists.
void addAI(const ServiceWiring& wiring);
concurrency::Async<void> addAINotifiers(const ServiceWiring& wiring, std::shared_ptr<agent::NotificationAgentService> service);

// Processes and previews (ServiceWiringProcesses.cpp).
concurrency::Async<std::shared_ptr<processes::ManagedRegistry>> addProcesses(
    const ServiceWiring& wiring, std::shared_ptr<const NotificationSlot> notifications);
void addPreview(const ServiceWiring& wiring);
concurrency::Async<void> recoverOrphans(const ServiceWiring& wiring, std::shared_ptr<processes::ManagedRegistry> registry);

// Notifications (ServiceWiringNotifications.cpp).
std::shared_ptr<agent::NotificationAgentService> addNotificationService(const ServiceWiring& wiring);
// A device an approved delegation added is announced through the notification service.
std::function<concurrency::Async<void>(domain::DeviceID, std::string)> announcingNewDevices(
    const ServiceWiring& wiring, std::shared_ptr<const NotificationSlot> slot);
// An event is published through the notification service, once it exists.
std::function<concurrency::Async<void>(domain::DomainEvent)> publishingThrough(std::shared_ptr<const NotificationSlot> slot);

// Build watching, its polling started (ServiceWiringBuilds.cpp).
concurrency::Async<void> addBuildWatch(const ServiceWiring& wiring, std::shared_ptr<agent::NotificationAgentService> notifications);

// Terminals and what produces notifications from them (ServiceWiringTerminal.cpp).
concurrency::Async<std::shared_ptr<agent::TerminalQuestionNotifier>> addNotificationProducers(
    const ServiceWiring& wiring, std::shared_ptr<agent::NotificationAgentService> service);
void addTerminal(const ServiceWiring& wiring, std::shared_ptr<agent::TerminalQuestionNotifier> questions);
// The terminal sessions' state changes, for the parts that follow them without the registry's header.
concurrency::AsyncStream<contracts::TerminalSessionStateEvent> terminalStateEvents(const AgentComposition& composition);

}  // namespace qv::app
