// The model's port onto the terminal session registry.
#include "Velmoran/app/RegistryTerminalSessions.h"

#include <cmath>

#include "TerminalService/TerminalSessions.h"

namespace qv::app {

using concurrency::Async;

std::optional<std::chrono::seconds> RegistryTerminalSessions::registryTimeout(IdleTimeout timeout) {
  if (!timeout || !(timeout->count() > 0)) return std::nullopt;
  const double seconds = std::min(std::ceil(timeout->count()), 1e12);
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

concurrency::AsyncStream<contracts::TerminalSessionStateEvent> RegistryTerminalSessions::stateEvents() {
  return sessions_->stateEvents();
}

Async<std::int64_t> RegistryTerminalSessions::liveCount() { return sessions_->liveCount(); }

Async<void> RegistryTerminalSessions::setIdleTimeout(IdleTimeout timeout) {
  return sessions_->setIdleTimeout(registryTimeout(timeout));
}

Async<void> RegistryTerminalSessions::closeSessions(domain::WorkspaceID workspace) {
  return sessions_->closeSessions(workspace);
}

Async<void> RegistryTerminalSessions::closeAll() {
  co_await sessions_->terminateAll(domain::TerminationReason::closedByUser);
  // Ending every session also stops the idle sweep; sessions opened afterwards still time out.
  sessions_->startReaper();
}

Async<std::vector<contracts::TerminalSessionDTO>> RegistryTerminalSessions::sessions() {
  const auto listed = co_await sessions_->sessions();
  std::vector<contracts::TerminalSessionDTO> shown;
  for (const auto& session : listed) shown.push_back(contracts::toDTO(session));
  co_return shown;
}

Async<bool> RegistryTerminalSessions::close(domain::TerminalSessionID session) {
  auto closed = co_await sessions_->close(session);
  co_return closed.has_value();
}

}  // namespace qv::app
