// The command pump, the crash bookkeeping and the new-device event.
#include "AgentCore/notifications/NotificationProducers.h"

#include "AgentCore/notifications/NotificationAgentService.h"

namespace qv::agent {

using concurrency::Async;
namespace Kind = domain::EventKindCase;
namespace Subject = domain::EventSubjectCase;
namespace State = domain::ManagedProcessStateCase;

namespace {

domain::EventID freshEventID() { return domain::EventID(qv::Uuid::random()); }

}  // namespace

EventPublishing publishingTo(std::weak_ptr<NotificationAgentService> service) {
  return [service = std::move(service)](domain::DomainEvent event) -> Async<void> {
    auto held = service.lock();
    if (!held) co_return;
    co_await held->publish(std::move(event), std::nullopt, std::nullopt, std::nullopt, false);
  };
}

MarkedCommandNotifier::MarkedCommandNotifier(Completions completions, EventClock now, EventPublishing publish)
    : completions_(std::move(completions)), now_(std::move(now)), publish_(std::move(publish)) {}

MarkedCommandNotifier::~MarkedCommandNotifier() { stop(); }

domain::DomainEvent MarkedCommandNotifier::event(const domain::CommandMarkCompletion& completion, qv::Timestamp at) {
  return {freshEventID(), Kind::commandFinished{completion.exitCode, completion.mark.id}, at,
          Subject::terminalSession{completion.session}, domain::CommandMarker::title(completion.mark.command)};
}

void MarkedCommandNotifier::start(const concurrency::Executor& executor) {
  std::lock_guard lock(mutex_);
  if (pump_) return;
  // The pump holds the stream, the clock and the publisher, never the notifier.
  auto stream = std::make_shared<concurrency::AsyncStream<domain::CommandMarkCompletion>>(completions_());
  auto pump = [stream, now = now_, publish = publish_](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto completion = co_await stream->next(token);
      if (!completion) co_return;
      co_await publish(event(*completion, now()));
    }
  };
  pump_ = concurrency::spawn(executor, std::move(pump));
}

void MarkedCommandNotifier::stop() {
  std::lock_guard lock(mutex_);
  if (!pump_) return;
  pump_->cancel();
  pump_.reset();
}

ManagedProcessCrashNotifier::ManagedProcessCrashNotifier(EventPublishing publish) : publish_(std::move(publish)) {}

std::optional<domain::ExitInfo> ManagedProcessCrashNotifier::note(const domain::ManagedProcess& process) {
  std::lock_guard lock(mutex_);
  if (const auto* crash = std::get_if<State::crashed>(&process.state)) {
    crashed_.insert_or_assign(process.id, crash->exit);
    return std::nullopt;
  }
  if (std::holds_alternative<State::restarting>(process.state)) return std::nullopt;
  auto found = crashed_.find(process.id);
  if (found == crashed_.end()) return std::nullopt;
  auto exit = found->second;
  crashed_.erase(found);
  if (!std::holds_alternative<State::stopped>(process.state)) return std::nullopt;
  return exit;
}

Async<void> ManagedProcessCrashNotifier::managedProcessDidChange(domain::ManagedProcess process) {
  auto crash = note(process);
  if (!crash) co_return;
  domain::DomainEvent event{freshEventID(), Kind::managedProcessCrashed{*crash}, crash->at,
                            Subject::managedProcess{process.id}, process.name};
  co_await publish_(std::move(event));
}

domain::DomainEvent newDeviceEvent(const domain::DeviceID& device, const std::optional<std::string>& name,
                                   qv::Timestamp at) {
  std::optional<std::string> shown;
  if (name && !name->empty()) shown = *name;
  return {freshEventID(), Kind::newDevicePaired{}, at, Subject::device{device}, std::move(shown)};
}

}  // namespace qv::agent
