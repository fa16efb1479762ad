// The two pumps and the waiting retirements.
#include "AgentCore/notifications/TerminalRuleRetirement.h"

#include "domain/DomainEvent.h"

namespace qv::agent {

using concurrency::Async;

TerminalRuleRetirement::TerminalRuleRetirement(const concurrency::Executor& executor, StateEvents states,
                                               Removals removals, Duration grace, Sleep sleep, Retire retire)
    : executor_(executor),
      states_(std::move(states)),
      removals_(std::move(removals)),
      grace_(grace),
      sleep_(std::move(sleep)),
      retire_(std::move(retire)) {}

TerminalRuleRetirement::~TerminalRuleRetirement() { stop(); }

void TerminalRuleRetirement::start() {
  std::lock_guard lock(mutex_);
  if (!pumps_.empty()) return;
  auto states = std::make_shared<concurrency::AsyncStream<contracts::TerminalSessionStateEvent>>(states_());
  auto removals = std::make_shared<concurrency::AsyncStream<domain::TerminalSessionID>>(removals_());
  auto statePump = [weak = weak_from_this(), states](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto event = co_await states->next(token);
      if (!event) co_return;
      if (event->state.kind == contracts::TerminalSessionStateDTO::Kind::running) continue;
      if (auto self = weak.lock()) self->schedule(domain::TerminalSessionID(event->session));
    }
  };
  auto removalPump = [weak = weak_from_this(), removals](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto removed = co_await removals->next(token);
      if (!removed) co_return;
      if (auto self = weak.lock()) self->schedule(*removed);
    }
  };
  pumps_.push_back(concurrency::spawn(executor_, std::move(statePump)));
  pumps_.push_back(concurrency::spawn(executor_, std::move(removalPump)));
}

void TerminalRuleRetirement::stop() {
  std::lock_guard lock(mutex_);
  for (auto& pump : pumps_) pump.cancel();
  pumps_.clear();
}

void TerminalRuleRetirement::schedule(const domain::TerminalSessionID& session) {
  {
    std::lock_guard lock(mutex_);
    if (!scheduled_.insert(session).second) return;
  }
  auto key = *domain::objectKey(domain::EventSubjectCase::terminalSession{session});
  // Held strongly and never cancelled: a planned retirement runs even after stop().
  auto wait = [self = shared_from_this(), session, key = std::move(key)](concurrency::CancelToken) -> Async<void> {
    co_await self->sleep_(self->grace_, concurrency::CancelToken{});
    co_await self->retire_(key);
    self->retired(session);
  };
  concurrency::spawn(executor_, std::move(wait));
}

void TerminalRuleRetirement::retired(const domain::TerminalSessionID& session) {
  std::lock_guard lock(mutex_);
  scheduled_.erase(session);
}

}  // namespace qv::agent
