// The recorder's pump: one state event at a time, in the order the registry published them.
#include "AgentCore/terminal/TerminalSessionRecorder.h"

namespace qv::agent {

using concurrency::Async;
namespace State = domain::TerminalSessionStateCase;

TerminalSessionRecorder::TerminalSessionRecorder(std::shared_ptr<terminal::TerminalSessions> sessions, Record record)
    : sessions_(std::move(sessions)), record_(std::move(record)) {}

TerminalSessionRecorder::~TerminalSessionRecorder() { stop(); }

bool TerminalSessionRecorder::isRecorded(const domain::TerminalSessionState& state) {
  if (std::holds_alternative<State::running>(state)) return false;
  if (const auto* ended = std::get_if<State::terminated>(&state))
    return ended->reason != domain::TerminationReason::closedByUser;
  return true;
}

void TerminalSessionRecorder::start(const concurrency::Executor& executor) {
  std::lock_guard lock(mutex_);
  if (pump_) return;
  // Subscribed here, so that no change after start() returns is missed.
  auto events = std::make_shared<concurrency::AsyncStream<contracts::TerminalSessionStateEvent>>(sessions_->stateEvents());
  auto pump = [weak = weak_from_this(), events](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto event = co_await events->next(token);
      if (!event) co_return;
      auto self = weak.lock();
      if (!self) continue;
      co_await self->note(std::move(*event));
    }
  };
  pump_ = concurrency::spawn(executor, std::move(pump));
}

void TerminalSessionRecorder::stop() {
  std::lock_guard lock(mutex_);
  if (!pump_) return;
  pump_->cancel();
  pump_.reset();
}

Async<void> TerminalSessionRecorder::note(contracts::TerminalSessionStateEvent event) {
  if (!isRecorded(contracts::toDomain(event.state))) co_return;
  std::optional<std::string> title;
  const auto listed = co_await sessions_->sessions();
  for (const auto& session : listed) {
    if (session.id.rawValue == event.session) {
      title = session.title;
      break;
    }
  }
  co_await record_(wire::AgentJournalEvent::sessionEnded, std::move(title));
}

}  // namespace qv::agent
