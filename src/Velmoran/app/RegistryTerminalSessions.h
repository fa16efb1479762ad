// This computer's terminal sessions as the agent model counts and ends them.
#pragma once

#include <memory>

#include "Velmoran/model/AgentModelPorts.h"

namespace qv::terminal {
class TerminalSessions;
}

namespace qv::app {

class RegistryTerminalSessions final : public TerminalSessionsPort {
 public:
  explicit RegistryTerminalSessions(std::shared_ptr<terminal::TerminalSessions> sessions) : sessions_(std::move(sessions)) {}

  concurrency::Async<std::int64_t> liveCount() override;
  // A time-out below one second is held to one second: the registry counts whole seconds.
  concurrency::Async<void> setIdleTimeout(IdleTimeout timeout) override;
  concurrency::Async<void> closeSessions(domain::WorkspaceID workspace) override;
  concurrency::Async<void> closeAll() override;
  concurrency::Async<std::vector<contracts::TerminalSessionDTO>> sessions() override;
  concurrency::Async<bool> close(domain::TerminalSessionID session) override;
  concurrency::AsyncStream<contracts::TerminalSessionStateEvent> stateEvents() override;

  static std::optional<std::chrono::seconds> registryTimeout(IdleTimeout timeout);

 private:
  std::shared_ptr<terminal::TerminalSessions> sessions_;
};

}  // namespace qv::app
