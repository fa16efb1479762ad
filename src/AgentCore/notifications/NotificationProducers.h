// Producers that turn happenings elsewhere in the agent into events for the notification service:
// finished marked commands, managed processes that crashed and stayed down, and newly paired devices.
// None of them filters: rules, quiet hours, repeats and presence are the service's business.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "domain/CommandMarker.h"
#include "domain/DomainEvent.h"
#include "processes/ManagedProcessRunner.h"

namespace qv::agent {

class NotificationAgentService;

// Hands one event to the notification service.
using EventPublishing = std::function<concurrency::Async<void>(domain::DomainEvent)>;
using EventClock = std::function<qv::Timestamp()>;

// Publishes through the service while it exists, with no approval, question or settled time; nothing
// once the service is gone.
EventPublishing publishingTo(std::weak_ptr<NotificationAgentService> service);

// One `commandFinished` event per finished marked command, whatever its exit code.
class MarkedCommandNotifier final : public std::enable_shared_from_this<MarkedCommandNotifier> {
 public:
  using Completions = std::function<concurrency::AsyncStream<domain::CommandMarkCompletion>()>;

  MarkedCommandNotifier(Completions completions, EventClock now, EventPublishing publish);
  ~MarkedCommandNotifier();
  MarkedCommandNotifier(const MarkedCommandNotifier&) = delete;
  MarkedCommandNotifier& operator=(const MarkedCommandNotifier&) = delete;

  // Subscribes at once; a second call while following does nothing.
  void start(const concurrency::Executor& executor);
  void stop();

  static domain::DomainEvent event(const domain::CommandMarkCompletion& completion, qv::Timestamp at);

 private:
  Completions completions_;
  EventClock now_;
  EventPublishing publish_;
  std::mutex mutex_;
  std::optional<concurrency::TaskHandle> pump_;
};

// Remembers a crash and announces it once the process ends up stopped; a crash followed by a restart
// that gets going again is not announced.
class ManagedProcessCrashNotifier final : public processes::ManagedProcessObserving {
 public:
  explicit ManagedProcessCrashNotifier(EventPublishing publish);
  concurrency::Async<void> managedProcessDidChange(domain::ManagedProcess process) override;

 private:
  // The crash to announce for this snapshot, consuming or updating what is remembered.
  std::optional<domain::ExitInfo> note(const domain::ManagedProcess& process);

  EventPublishing publish_;
  std::mutex mutex_;
  std::unordered_map<domain::ManagedProcessID, domain::ExitInfo> crashed_;
};

// The event of a device an approved delegation added; an empty name is left out.
domain::DomainEvent newDeviceEvent(const domain::DeviceID& device, const std::optional<std::string>& name,
                                   qv::Timestamp at);

}  // namespace qv::agent
