// Object keys to registry lookups.
#include "AgentCore/notifications/AgentObjectPresence.h"

#include "AIService/AISessions.h"
#include "TerminalService/TerminalSessions.h"
#include "domain/DomainEvent.h"
#include "processes/ManagedRegistry.h"

namespace qv::agent {

using concurrency::Async;
using notifications::ObjectPresence;

AgentObjectPresence::AgentObjectPresence(Lookup<domain::AISessionID> aiSession,
                                         Lookup<domain::TerminalSessionID> terminal,
                                         Lookup<domain::ManagedProcessID> managedProcess)
    : aiSession_(std::move(aiSession)), terminal_(std::move(terminal)), managedProcess_(std::move(managedProcess)) {}

Async<ObjectPresence> AgentObjectPresence::presence(std::string objectKey) const {
  if (auto ai = domain::aiSessionIDFromObjectKey(objectKey)) {
    if (!aiSession_) co_return ObjectPresence::unknown;
    co_return co_await aiSession_(*ai);
  }
  if (auto session = domain::terminalSessionIDFromObjectKey(objectKey)) {
    if (!terminal_) co_return ObjectPresence::unknown;
    co_return co_await terminal_(*session);
  }
  if (auto process = domain::managedProcessIDFromObjectKey(objectKey)) {
    if (!managedProcess_) co_return ObjectPresence::unknown;
    co_return co_await managedProcess_(*process);
  }
  co_return ObjectPresence::unknown;
}

AgentObjectPresence::Lookup<domain::AISessionID> AgentObjectPresence::aiSessionsOf(
    std::shared_ptr<ai::AISessions> sessions) {
  return [sessions = std::move(sessions)](domain::AISessionID id) -> Async<ObjectPresence> {
    auto session = co_await sessions->toolSession(id);
    if (!session) co_return ObjectPresence::gone;
    const auto state = co_await session->state();
    co_return domain::isLive(state) ? ObjectPresence::present : ObjectPresence::gone;
  };
}

AgentObjectPresence::Lookup<domain::TerminalSessionID> AgentObjectPresence::terminalsOf(
    std::shared_ptr<terminal::TerminalSessions> sessions) {
  return [sessions = std::move(sessions)](domain::TerminalSessionID id) -> Async<ObjectPresence> {
    const bool alive = co_await sessions->isAlive(id);
    co_return alive ? ObjectPresence::present : ObjectPresence::gone;
  };
}

AgentObjectPresence::Lookup<domain::ManagedProcessID> AgentObjectPresence::processesOf(
    std::shared_ptr<processes::ManagedRegistry> registry) {
  return [registry = std::move(registry)](domain::ManagedProcessID id) -> Async<ObjectPresence> {
    auto found = co_await registry->process(id);
    co_return processPresence(found);
  };
}

ObjectPresence AgentObjectPresence::processPresence(
    const std::expected<domain::ManagedProcess, domain::ProcessError>& found) {
  if (found) return ObjectPresence::present;
  if (std::holds_alternative<domain::ProcessErrorCase::managedNotFound>(found.error()))
    return ObjectPresence::gone;
  return ObjectPresence::unknown;
}

}  // namespace qv::agent
