// The collaborators the agent model reaches through small interfaces, so that the composition root
// hands in the real services and tests hand in fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "contracts/TerminalContracts.h"
#include "AIService/records/TerminalHandoff.h"
#include "TerminalService/holder/PreviousHolders.h"
#include "Velmoran/model/AgentSettings.h"
#include "RendezvousClient/NodeSpeedCheck.h"
#include "ServiceManifest/NodePoint.h"
#include "ServiceManifest/ServiceManifest.h"
#include "contracts/WorkspaceContracts.h"
#include "domain/AISession.h"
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
  // Every session held, running or ended, in the registry's order, without the list answer's extras.
  virtual concurrency::Async<std::vector<contracts::TerminalSessionDTO>> sessions() = 0;
  // Ends one session as closed by the owner; false when there was no such session.
  virtual concurrency::Async<bool> close(domain::TerminalSessionID session) = 0;
  // A new stream of every later change of a session's state.
  virtual concurrency::AsyncStream<contracts::TerminalSessionStateEvent> stateEvents() = 0;
};

// Stands in until this computer has terminal sessions: none run, and there is nothing to end.
class NoTerminalSessions final : public TerminalSessionsPort {
 public:
  concurrency::Async<std::int64_t> liveCount() override { co_return 0; }
  concurrency::Async<void> setIdleTimeout(IdleTimeout) override { co_return; }
  concurrency::Async<void> closeSessions(domain::WorkspaceID) override { co_return; }
  concurrency::Async<void> closeAll() override { co_return; }
  concurrency::Async<std::vector<contracts::TerminalSessionDTO>> sessions() override {
    co_return std::vector<contracts::TerminalSessionDTO>{};
  }
  concurrency::Async<bool> close(domain::TerminalSessionID) override { co_return false; }
  // Already ended: nothing ever changes.
  concurrency::AsyncStream<contracts::TerminalSessionStateEvent> stateEvents() override {
    auto [events, feed] = concurrency::AsyncStream<contracts::TerminalSessionStateEvent>::makeStream();
    feed.finish();
    return std::move(events);
  }
};

// The supervised AI tool sessions, as far as the model counts, ends and hands them off.
class AISessionsPort {
 public:
  virtual ~AISessionsPort() = default;
  // Sessions starting, working or waiting.
  virtual concurrency::Async<std::int64_t> liveCount() = 0;
  // Ends every session working inside the workspace.
  virtual concurrency::Async<void> stopSessions(domain::WorkspaceID workspace) = 0;
  // True when the session's conversation was handed to a terminal window of this computer.
  virtual concurrency::Async<bool> continueInTerminal(domain::AISessionID session) = 0;
  // The sessions that could be handed to a terminal window, each with what keeps it from going, if anything.
  virtual concurrency::Async<std::vector<ai::TerminalHandoffOption>> handoffOptions() = 0;
  // A new stream of every later state change of every session.
  virtual concurrency::AsyncStream<domain::AISessionEvent> events() = 0;
};

// Stands in where there are no AI sessions.
class NoAISessions final : public AISessionsPort {
 public:
  concurrency::Async<std::int64_t> liveCount() override { co_return 0; }
  concurrency::Async<void> stopSessions(domain::WorkspaceID) override { co_return; }
  concurrency::Async<bool> continueInTerminal(domain::AISessionID) override { co_return false; }
  concurrency::Async<std::vector<ai::TerminalHandoffOption>> handoffOptions() override {
    co_return std::vector<ai::TerminalHandoffOption>{};
  }
  concurrency::AsyncStream<domain::AISessionEvent> events() override {
    auto [events, feed] = concurrency::AsyncStream<domain::AISessionEvent>::makeStream();
    feed.finish();
    return std::move(events);
  }
};

// Session holders of another protocol version that still run and keep sessions.
class PreviousHoldersPort {
 public:
  virtual ~PreviousHoldersPort() = default;
  // The holders running now; each is logged when the list differs from `known`.
  virtual concurrency::Async<std::vector<terminal::PreviousHolder>> find(std::vector<terminal::PreviousHolder> known) = 0;
  // Sends each holder still answering with its recorded process SIGTERM; the others are skipped.
  virtual concurrency::Async<void> retire(std::vector<terminal::PreviousHolder> holders) = 0;
};

// Stands in where no holder folder is looked at: there are none.
class NoPreviousHolders final : public PreviousHoldersPort {
 public:
  concurrency::Async<std::vector<terminal::PreviousHolder>> find(std::vector<terminal::PreviousHolder>) override {
    co_return std::vector<terminal::PreviousHolder>{};
  }
  concurrency::Async<void> retire(std::vector<terminal::PreviousHolder>) override { co_return; }
};

// The shared folders as devices see them (the workspace service's listing).
class WorkspaceListingPort {
 public:
  virtual ~WorkspaceListingPort() = default;
  // None when the listing failed.
  virtual concurrency::Async<std::optional<std::vector<contracts::WorkspaceDTO>>> listWorkspaces() = 0;
};

// Work beside the sessions that keeps this computer awake: the live managed processes.
class ActiveWorkPort {
 public:
  virtual ~ActiveWorkPort() = default;
  virtual concurrency::Async<std::int64_t> activeCount() = 0;
};

// The owner's rendezvous node list, which pairing invitations carry.
class RendezvousEndpointsPort {
 public:
  virtual ~RendezvousEndpointsPort() = default;
  // None when the list cannot be read.
  virtual concurrency::Async<std::optional<domain::RendezvousEndpoints>> endpoints() = 0;
};

// The presence fleet's nodes in list order, with the builds their hellos named.
struct FleetNodes {
  std::vector<domain::RendezvousEndpoint> endpoints;
  std::vector<std::pair<domain::RendezvousEndpoint, rendezvous::NodeBuild>> builds;
};

// The rendezvous nodes as the owner's views show them: the list, how the presence fleet finds its nodes,
// what the publisher's catalogue says of them and how fast each answers.
class RendezvousNodesPort : public RendezvousEndpointsPort {
 public:
  // The nodes the fleet holds a signalling session to; none while there is no fleet.
  virtual concurrency::Async<std::optional<std::vector<domain::RendezvousEndpoint>>> liveEndpoints() = 0;
  // None while there is no fleet.
  virtual concurrency::Async<std::optional<FleetNodes>> fleetNodes() = 0;
  // The contour's default nodes and the catalogue nodes the list adopted: the publisher's own.
  virtual concurrency::Async<std::vector<manifest::NodePoint>> publisherPoints() = 0;
  // The signed manifest in force; none before one was accepted.
  virtual std::optional<manifest::ServiceManifest> manifest() = 0;
  // Each node's handshake and best ping, fastest first; never fails.
  virtual concurrency::Async<std::vector<rendezvous::NodeSpeed>> measureSpeeds(
      std::vector<domain::RendezvousEndpoint> endpoints) = 0;
};

}  // namespace qv::app
