// The agent's registry of terminal sessions: opens shells in workspace folders, gives access to them by
// id, ends sessions left idle, forgets ended ones after a retention time, and publishes state changes,
// finished marked commands and removals.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/BroadcastStream.h"
#include "Concurrency/TaskHandle.h"
#include "TerminalService/PTYSession.h"
#include "TerminalService/ResizeCoalescer.h"
#include "TerminalService/SandboxProfile.h"
#include "TerminalService/TerminalLinkShim.h"
#include "TerminalService/holder/HolderClient.h"
#include "contracts/TerminalContracts.h"
#include "domain/CommandMarker.h"

namespace qv::terminal {

// Where a workspace's terminal starts and under which write restrictions.
struct TerminalWorkspaceLocation {
  std::filesystem::path directory;
  std::string displayName;
  SandboxProfile sandbox;
  friend bool operator==(const TerminalWorkspaceLocation&, const TerminalWorkspaceLocation&) = default;
};

// Served by the workspace layer.
class TerminalWorkspaceLocating {
 public:
  virtual ~TerminalWorkspaceLocating() = default;
  // The workspace root; none for an unknown or unavailable workspace.
  virtual concurrency::Async<std::optional<TerminalWorkspaceLocation>> location(domain::WorkspaceID workspace) = 0;
  // A folder inside the workspace, given relative to its root; invalidDirectory when it is not one.
  virtual concurrency::Async<std::expected<std::optional<TerminalWorkspaceLocation>, domain::TerminalError>> location(
      domain::WorkspaceID workspace, std::string directory) = 0;
};

class TerminalSessions : public concurrency::Actor, public std::enable_shared_from_this<TerminalSessions> {
 public:
  struct Limits {
    std::int64_t maxSessions = 8;
    std::int64_t scrollbackBytes = 64 << 20;
    std::int64_t scrollbackMemoryBytes = ScrollbackBuffer::defaultMemoryBytes;
    std::optional<std::filesystem::path> spillDirectory;
    std::int64_t outputQueueDepth = 16;
    // None: never.
    std::optional<std::chrono::seconds> idleTimeout = std::chrono::seconds(86400);
    std::chrono::seconds exitedRetention{300};
    std::chrono::seconds sweepInterval{60};

    // The scrollback size of the "terminal.scrollbackMiB" setting: absent or below 1 gives 64 MiB,
    // others are held to 2...1024 MiB.
    static std::int64_t scrollbackBytesFor(std::optional<std::int64_t> mebibytes);
  };
  using ConfigurationMaker = std::function<PTYConfiguration(std::string directory, domain::TerminalSize size,
                                                            std::int64_t scrollbackBytes, const SandboxProfile& sandbox)>;
  using LinkOpener = std::function<void(const domain::Url&)>;
  using ClockReading = PTYSession::ClockReading;
  // The name of an adopted session whose metadata could not be read.
  static constexpr std::string_view recoveredSessionName = "Recovered session";

  struct TerminalForeground {
    domain::TerminalSession session;
    std::vector<std::string> command;
    std::shared_ptr<PTYSession> pty;
  };

  TerminalSessions(concurrency::Badge<TerminalSessions>, const concurrency::Executor& executor,
                   std::shared_ptr<TerminalWorkspaceLocating> locator, Limits limits,
                   std::shared_ptr<ResizeCoalescer> resizes, ClockReading now, std::optional<TerminalLinkShim> links,
                   LinkOpener openOnHost, ConfigurationMaker makeConfiguration,
                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking = nullptr);

  concurrency::Async<std::vector<domain::TerminalSession>> sessions() { return onStrand(&TerminalSessions::sessionsOnStrand); }
  concurrency::Async<std::vector<TerminalForeground>> foregrounds() { return onStrand(&TerminalSessions::foregroundsOnStrand); }
  concurrency::Async<std::expected<domain::TerminalSession, domain::TerminalError>> open(
      domain::WorkspaceID workspace, std::optional<std::string> directory, domain::TerminalSize size) {
    return onStrand(&TerminalSessions::openOnStrand, workspace, std::move(directory), size);
  }
  concurrency::Async<void> registerSession(std::shared_ptr<PTYSession> session) {
    return onStrand(&TerminalSessions::registerOnStrand, std::move(session));
  }
  concurrency::Async<std::expected<std::shared_ptr<PTYSession>, domain::TerminalError>> lookup(domain::TerminalSessionID id) {
    return onStrand(&TerminalSessions::lookupOnStrand, id);
  }
  concurrency::Async<Bytes> recentOutput(domain::TerminalSessionID id, std::int64_t maxBytes) {
    return onStrand(&TerminalSessions::recentOutputOnStrand, id, maxBytes);
  }
  concurrency::Async<std::expected<void, domain::TerminalError>> resize(domain::TerminalSessionID id, domain::TerminalSize size) {
    return onStrand(&TerminalSessions::resizeOnStrand, id, size);
  }
  concurrency::Async<std::expected<void, domain::TerminalError>> close(domain::TerminalSessionID id) {
    return onStrand(&TerminalSessions::closeOnStrand, id);
  }
  concurrency::Async<void> sweep() { return onStrand(&TerminalSessions::sweepOnStrand); }
  concurrency::Async<void> closeSessions(domain::WorkspaceID workspace) {
    return onStrand(&TerminalSessions::closeSessionsOnStrand, workspace);
  }
  concurrency::Async<void> terminateAll(domain::TerminationReason reason) {
    return onStrand(&TerminalSessions::terminateAllOnStrand, reason);
  }
  concurrency::Async<bool> isAlive(domain::TerminalSessionID id) { return onStrand(&TerminalSessions::isAliveOnStrand, id); }
  concurrency::Async<std::int64_t> count() { return onStrand(&TerminalSessions::countOnStrand); }
  // Running sessions only: an ended session keeps nothing awake.
  concurrency::Async<std::int64_t> liveCount() { return onStrand(&TerminalSessions::liveCountOnStrand); }
  void startReaper() { enqueueOnStrand(&TerminalSessions::startReaperOnStrand); }
  void stopReaper() { enqueueOnStrand(&TerminalSessions::stopReaperOnStrand); }
  concurrency::Async<void> setIdleTimeout(std::optional<std::chrono::seconds> timeout) {
    return onStrand(&TerminalSessions::setIdleTimeoutOnStrand, timeout);
  }

  concurrency::AsyncStream<contracts::TerminalSessionStateEvent> stateEvents() { return stateObservers_->subscribe(); }
  concurrency::AsyncStream<domain::CommandMarkCompletion> markCompletions() { return markObservers_->subscribe(); }
  concurrency::AsyncStream<domain::TerminalSessionID> removals() { return removalObservers_->subscribe(); }

  const std::optional<std::filesystem::path>& spillLaunchDirectory() const { return spillLaunchDirectory_; }

  // The session holder.
  // Keeps the connected client, installs its exit and lost handlers and adopts the sessions it kept;
  // gives how many were handed over.
  concurrency::Async<std::int64_t> attachHolder(std::shared_ptr<HolderClient> client, std::vector<HeldSession> held) {
    return onStrand(&TerminalSessions::attachHolderOnStrand, std::move(client), std::make_shared<std::vector<HeldSession>>(std::move(held)));
  }
  concurrency::Async<void> holderReportedExit(Uuid session, std::int32_t code) {
    return onStrand(&TerminalSessions::holderReportedExitOnStrand, session, code);
  }
  concurrency::Async<void> holderLost() { return onStrand(&TerminalSessions::holderLostOnStrand); }
  concurrency::Async<void> setToolLink(std::optional<HeldToolLink> link, domain::TerminalSessionID id) {
    return onStrand(&TerminalSessions::setToolLinkOnStrand, link, id);
  }
  // Hands every session the holder spawned to it and ends the others; false without a usable holder,
  // and then nothing changed.
  concurrency::Async<bool> handOffAllToHolder() { return onStrand(&TerminalSessions::handOffAllToHolderOnStrand); }
  // Running sessions that would end with the agent.
  concurrency::Async<std::int64_t> sessionsAtRisk() { return onStrand(&TerminalSessions::sessionsAtRiskOnStrand); }
  concurrency::Async<bool> hasUsableHolder() { return onStrand(&TerminalSessions::hasUsableHolderOnStrand); }

 private:
  struct Entry {
    std::shared_ptr<PTYSession> session;
    std::optional<qv::Timestamp> endedAt;
  };

  std::vector<domain::TerminalSession> sortedByCreation(std::vector<domain::TerminalSession> sessions) const;
  concurrency::Async<std::vector<domain::TerminalSession>> sessionsOnStrand();
  concurrency::Async<std::vector<TerminalForeground>> foregroundsOnStrand();
  concurrency::Async<std::expected<domain::TerminalSession, domain::TerminalError>> openOnStrand(
      domain::WorkspaceID workspace, std::optional<std::string> directory, domain::TerminalSize size);
  concurrency::Async<void> registerOnStrand(std::shared_ptr<PTYSession> session);
  std::expected<std::shared_ptr<PTYSession>, domain::TerminalError> lookupOnStrand(domain::TerminalSessionID id) const;
  concurrency::Async<Bytes> recentOutputOnStrand(domain::TerminalSessionID id, std::int64_t maxBytes);
  concurrency::Async<std::expected<void, domain::TerminalError>> resizeOnStrand(domain::TerminalSessionID id,
                                                                                domain::TerminalSize size);
  concurrency::Async<std::expected<void, domain::TerminalError>> closeOnStrand(domain::TerminalSessionID id);
  concurrency::Async<void> sweepOnStrand();
  concurrency::Async<void> sessionChanged(domain::TerminalSessionID id, domain::TerminalSessionState state);
  concurrency::Async<void> closeSessionsOnStrand(domain::WorkspaceID workspace);
  concurrency::Async<void> terminateAllOnStrand(domain::TerminationReason reason);
  concurrency::Async<void> endAndRemove(std::shared_ptr<PTYSession> session, domain::TerminationReason reason);
  concurrency::Async<bool> isAliveOnStrand(domain::TerminalSessionID id);
  std::int64_t countOnStrand() const { return static_cast<std::int64_t>(entries_.size()); }
  concurrency::Async<std::int64_t> liveCountOnStrand();
  void startReaperOnStrand();
  void stopReaperOnStrand();
  void setIdleTimeoutOnStrand(std::optional<std::chrono::seconds> timeout) { limits_.idleTimeout = timeout; }
  void publishState(domain::TerminalSessionID id, const domain::TerminalSessionState& state);
  concurrency::Async<std::int64_t> attachHolderOnStrand(std::shared_ptr<HolderClient> client,
                                                        std::shared_ptr<std::vector<HeldSession>> held);
  concurrency::Async<void> holderReportedExitOnStrand(Uuid session, std::int32_t code);
  concurrency::Async<void> holderLostOnStrand();
  std::shared_ptr<PTYSession> restoredSession(HeldSession held, const std::shared_ptr<HolderClient>& client);
  concurrency::Async<void> setToolLinkOnStrand(std::optional<HeldToolLink> link, domain::TerminalSessionID id);
  concurrency::Async<bool> hasUsableHolderOnStrand();
  concurrency::Async<std::optional<std::shared_ptr<PTYSession>>> spawnInHolder(PTYConfiguration configuration,
                                                                             domain::WorkspaceID workspace,
                                                                             std::string workspaceName);
  concurrency::Async<bool> handOffAllToHolderOnStrand();
  concurrency::Async<std::int64_t> sessionsAtRiskOnStrand();

  std::shared_ptr<TerminalWorkspaceLocating> locator_;
  Limits limits_;
  ConfigurationMaker makeConfiguration_;
  std::shared_ptr<ResizeCoalescer> resizes_;
  std::optional<TerminalLinkShim> links_;
  LinkOpener openOnHost_;
  ClockReading now_;
  // Where the link shim's files are written and shells are forked, off the io threads; none: inline.
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::optional<std::filesystem::path> spillLaunchDirectory_;
  std::unordered_map<domain::TerminalSessionID, Entry> entries_;
  std::shared_ptr<HolderClient> holder_;
  // Exits the holder reported for sessions not registered yet.
  std::unordered_map<Uuid, std::int32_t> earlyExits_;
  std::optional<concurrency::TaskHandle> reaperTask_;
  std::shared_ptr<concurrency::BroadcastStream<contracts::TerminalSessionStateEvent>> stateObservers_ =
      concurrency::BroadcastStream<contracts::TerminalSessionStateEvent>::make();
  std::shared_ptr<concurrency::BroadcastStream<domain::CommandMarkCompletion>> markObservers_ =
      concurrency::BroadcastStream<domain::CommandMarkCompletion>::make();
  std::shared_ptr<concurrency::BroadcastStream<domain::TerminalSessionID>> removalObservers_ =
      concurrency::BroadcastStream<domain::TerminalSessionID>::make();
};

}  // namespace qv::terminal
