// The collaborators the agent model reaches through small interfaces, so that the composition root
// hands in the real services and tests hand in fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Concurrency/Async.h"
#include "Velmoran/model/AgentSettings.h"
#include "contracts/WorkspaceContracts.h"
#include "domain/Identifiers.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::app {

// The terminal sessions of this computer, as far as the model counts and ends them.
class TerminalSessionsPort {
 public:
  virtual ~TerminalSessionsPort() = default;
  // Sessions whose program is still running.
  virtual concurrency::Async<std::int64_t> liveCount() = 0;
  // Absent: sessions never time out.
  virtual concurrency::Async<void> setIdleTimeout(IdleTimeout timeout) = 0;
  // Ends every session working inside the workspace.
  virtual concurrency::Async<void> closeSessions(domain::WorkspaceID workspace) = 0;
  // Ends every session, as closed by the owner.
  virtual concurrency::Async<void> closeAll() = 0;
};

// Stands in until this computer has terminal sessions: none run, and there is nothing to end.
class NoTerminalSessions final : public TerminalSessionsPort {
 public:
  concurrency::Async<std::int64_t> liveCount() override { co_return 0; }
  concurrency::Async<void> setIdleTimeout(IdleTimeout) override { co_return; }
  concurrency::Async<void> closeSessions(domain::WorkspaceID) override { co_return; }
  concurrency::Async<void> closeAll() override { co_return; }
};

// The shared folders as devices see them (the workspace service's listing).
class WorkspaceListingPort {
 public:
  virtual ~WorkspaceListingPort() = default;
  // None when the listing failed.
  virtual concurrency::Async<std::optional<std::vector<contracts::WorkspaceDTO>>> listWorkspaces() = 0;
};

// The owner's rendezvous node list, which pairing invitations carry.
class RendezvousEndpointsPort {
 public:
  virtual ~RendezvousEndpointsPort() = default;
  // None when the list cannot be read.
  virtual concurrency::Async<std::optional<domain::RendezvousEndpoints>> endpoints() = 0;
};

}  // namespace qv::app
