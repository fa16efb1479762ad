// The terminal session registry: open, register, listing, close, the sweep, bulk ends and the reaper.
#include "TerminalService/TerminalSessions.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "Concurrency/Sleep.h"
#include "core/Error.h"
#include "core/Uuid.h"
#include "core/Variant.h"
#include "platform/posix/SystemCalls.h"

namespace qv::terminal {

using concurrency::Async;
using domain::TerminalError;
namespace ErrorCase = domain::TerminalErrorCase;
namespace State = domain::TerminalSessionStateCase;

std::int64_t TerminalSessions::Limits::scrollbackBytesFor(std::optional<std::int64_t> mebibytes) {
  const std::int64_t size = !mebibytes || *mebibytes < 1 ? 64 : std::clamp<std::int64_t>(*mebibytes, 2, 1024);
  return size * 1048576;
}

TerminalSessions::TerminalSessions(concurrency::Badge<TerminalSessions>, const concurrency::Executor& executor,
                                   std::shared_ptr<TerminalWorkspaceLocating> locator, Limits limits,
                                   std::shared_ptr<ResizeCoalescer> resizes, ClockReading now,
                                   std::optional<TerminalLinkShim> links, LinkOpener openOnHost,
                                   ConfigurationMaker makeConfiguration,
                                   std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : Actor(executor),
      locator_(std::move(locator)),
      limits_(std::move(limits)),
      makeConfiguration_(std::move(makeConfiguration)),
      resizes_(std::move(resizes)),
      links_(std::move(links)),
      openOnHost_(std::move(openOnHost)),
      now_(std::move(now)),
      blocking_(std::move(blocking)) {
  limits_.scrollbackMemoryBytes = std::min(limits_.scrollbackMemoryBytes, limits_.scrollbackBytes);
  if (limits_.spillDirectory) {
    spillLaunchDirectory_ = *limits_.spillDirectory / qv::Uuid::random().text();
    // Spill files of earlier launches go, off the caller's thread.
    std::thread([folder = *limits_.spillDirectory, keep = *spillLaunchDirectory_] {
      ScrollbackSpill::removeStale(folder, keep);
    }).detach();
  }
}

std::vector<domain::TerminalSession> TerminalSessions::sortedByCreation(std::vector<domain::TerminalSession> sessions) const {
  std::ranges::stable_sort(sessions, {}, &domain::TerminalSession::createdAt);
  return sessions;
}

Async<std::vector<domain::TerminalSession>> TerminalSessions::sessionsOnStrand() {
  std::vector<std::shared_ptr<PTYSession>> listed;
  for (const auto& [id, entry] : entries_) listed.push_back(entry.session);
  std::vector<domain::TerminalSession> snapshots;
  for (const auto& session : listed) snapshots.push_back(co_await session->snapshot());
  co_return sortedByCreation(std::move(snapshots));
}

Async<std::vector<TerminalSessions::TerminalForeground>> TerminalSessions::foregroundsOnStrand() {
  std::vector<std::shared_ptr<PTYSession>> listed;
  for (const auto& [id, entry] : entries_) listed.push_back(entry.session);
  std::vector<TerminalForeground> found;
  for (const auto& session : listed) {
    if (!co_await session->isProcessAlive()) continue;
    auto command = co_await session->foregroundCommand();
    if (!command) continue;
    // g++ 12 miscompiles a co_await inside a braced initializer: the snapshot is taken first.
    auto snapshot = co_await session->snapshot();
    found.push_back(TerminalForeground{std::move(snapshot), std::move(*command), session});
  }
  std::ranges::stable_sort(found, [](const TerminalForeground& a, const TerminalForeground& b) {
    return a.session.createdAt < b.session.createdAt;
  });
  co_return found;
}

Async<std::expected<domain::TerminalSession, TerminalError>> TerminalSessions::openOnStrand(
    domain::WorkspaceID workspace, std::optional<std::string> directory, domain::TerminalSize size) {
  const auto limit = [this]() -> std::optional<TerminalError> {
    if (static_cast<std::int64_t>(entries_.size()) >= limits_.maxSessions) return ErrorCase::tooManySessions{limits_.maxSessions};
    return std::nullopt;
  };
  if (auto full = limit()) co_return std::unexpected(*full);
  std::optional<TerminalWorkspaceLocation> location;
  if (!directory || directory->empty()) {
    location = co_await locator_->location(workspace);
  } else {
    QV_CO_TRY(location, co_await locator_->location(workspace, *directory));
  }
  if (!location) co_return std::unexpected(ErrorCase::workspaceUnavailable{workspace});
  PTYConfiguration configuration =
      makeConfiguration_(location->directory.string(), size, limits_.scrollbackBytes, location->sandbox);
  configuration.outputQueueDepth = limits_.outputQueueDepth;
  configuration.scrollbackMemoryBytes = limits_.scrollbackMemoryBytes;
  configuration.spillDirectory = spillLaunchDirectory_;
  // Shells start in the holder while it is usable, so that they outlive the agent.
  const bool inHolder = co_await hasUsableHolderOnStrand();
  // Writing the shim's files and forking the shell block; they run on the blocking executor when there is one.
  auto launch = [configuration = std::move(configuration), links = links_, inHolder]() mutable {
    if (links && !links->install()) {
      const std::string token = TerminalLinkShim::makeToken();
      configuration.environment = links->environment(std::move(configuration.environment), token);
      configuration.linkToken = token;
    }
    std::expected<SpawnedShell, TerminalError> spawned = std::unexpected(ErrorCase::shellUnavailable{});
    if (!inHolder) spawned = spawnShell(configuration);
    return std::pair(std::move(configuration), std::move(spawned));
  };
  std::pair<PTYConfiguration, std::expected<SpawnedShell, TerminalError>> launched;
  if (blocking_) {
    auto ran = co_await blocking_->run(std::move(launch));
    if (!ran) co_return std::unexpected(ErrorCase::ioFailure{ECANCELED});
    launched = std::move(*ran);
  } else {
    launched = launch();
  }
  auto& [ptyConfiguration, spawnedOrFailure] = launched;
  std::optional<std::shared_ptr<PTYSession>> held;
  if (inHolder) {
    held = co_await spawnInHolder(ptyConfiguration, workspace, location->displayName);
    // A holder that refused or failed the spawn: the agent starts the shell itself.
    if (!held) spawnedOrFailure = spawnShell(ptyConfiguration);
  }
  std::expected<std::shared_ptr<PTYSession>, TerminalError> started;
  if (held) {
    started = *held;
  } else {
    QV_CO_TRY(SpawnedShell spawned, std::move(spawnedOrFailure));
    started = concurrency::makeActor<PTYSession>(generalExecutor(), domain::TerminalSessionID{qv::Uuid::random()}, workspace,
                                                 location->displayName, ptyConfiguration, std::move(spawned), now_);
  }
  // Opens that ran at the same time must not together pass the limit.
  if (auto full = limit()) {
    co_await (*started)->close();
    co_return std::unexpected(*full);
  }
  co_await registerOnStrand(*started);
  auto snapshot = co_await (*started)->snapshot();
  co_return snapshot;
}

Async<void> TerminalSessions::registerOnStrand(std::shared_ptr<PTYSession> session) {
  std::weak_ptr<TerminalSessions> weak = weak_from_this();
  PTYSession::StateObserver observer = [weak](domain::TerminalSessionID id, domain::TerminalSessionState state) {
    return [](std::weak_ptr<TerminalSessions> registry, domain::TerminalSessionID id,
              domain::TerminalSessionState state) -> Async<void> {
      if (auto self = registry.lock()) co_await self->onStrand(&TerminalSessions::sessionChanged, id, std::move(state));
    }(weak, id, std::move(state));
  };
  co_await session->begin(std::move(observer));
  session->setMarkObserver([markObservers = std::weak_ptr(markObservers_)](domain::TerminalSessionID id, domain::CommandMark mark,
                                                                          std::int32_t code) {
    if (auto observers = markObservers.lock()) observers->send(domain::CommandMarkCompletion{id, std::move(mark), code});
    return []() -> Async<void> { co_return; }();
  });
  session->setLinkFallback([open = openOnHost_](domain::Url address) {
    if (open) open(address);
    return []() -> Async<void> { co_return; }();
  });
  entries_.insert_or_assign(session->id(), Entry{session, std::nullopt});
  if (auto early = earlyExits_.find(session->id().rawValue); early != earlyExits_.end()) {
    const std::int32_t code = early->second;
    earlyExits_.erase(early);
    session->markReaped();
    co_await session->recordExit(code);
  }
}

std::expected<std::shared_ptr<PTYSession>, TerminalError> TerminalSessions::lookupOnStrand(domain::TerminalSessionID id) const {
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::unexpected(ErrorCase::sessionNotFound{id});
  return found->second.session;
}

Async<Bytes> TerminalSessions::recentOutputOnStrand(domain::TerminalSessionID id, std::int64_t maxBytes) {
  auto session = lookupOnStrand(id);
  if (!session) co_return Bytes{};
  auto bytes = co_await (*session)->recentOutput(maxBytes);
  co_return bytes;
}

Async<std::expected<void, TerminalError>> TerminalSessions::resizeOnStrand(domain::TerminalSessionID id,
                                                                           domain::TerminalSize size) {
  QV_CO_TRY(auto session, lookupOnStrand(id));
  ResizeCoalescer::Apply apply = [weak = std::weak_ptr(session)](domain::TerminalSize applied) {
    return [](std::weak_ptr<PTYSession> target, domain::TerminalSize to) -> Async<void> {
      if (auto pty = target.lock()) co_await pty->resize(to);
    }(weak, applied);
  };
  co_await resizes_->request(size, id, std::move(apply));
  co_return std::expected<void, TerminalError>{};
}

void TerminalSessions::publishState(domain::TerminalSessionID id, const domain::TerminalSessionState& state) {
  stateObservers_->send(contracts::TerminalSessionStateEvent{id.rawValue, contracts::toDTO(state)});
}

Async<void> TerminalSessions::sessionChanged(domain::TerminalSessionID id, domain::TerminalSessionState state) {
  auto found = entries_.find(id);
  if (found == entries_.end()) co_return;
  if (!std::holds_alternative<State::running>(state) && !found->second.endedAt) found->second.endedAt = now_();
  publishState(id, state);
}

// Ends a session whose entry is still listed, so that its final state event goes out, then removes it:
// watchers that follow state events learn of the end before the removal.
Async<void> TerminalSessions::endAndRemove(std::shared_ptr<PTYSession> session, domain::TerminationReason reason) {
  const domain::TerminalSessionID id = session->id();
  resizes_->forget(id);
  co_await session->terminate(reason);
  co_await session->shutDown();
  co_await session->stopSpilling();
  if (auto found = entries_.find(id); found != entries_.end() && found->second.session == session) {
    entries_.erase(found);
    removalObservers_->send(id);
  }
}

Async<std::expected<void, TerminalError>> TerminalSessions::closeOnStrand(domain::TerminalSessionID id) {
  QV_CO_TRY(auto session, lookupOnStrand(id));
  co_await endAndRemove(session, domain::TerminationReason::closedByUser);
  co_return std::expected<void, TerminalError>{};
}

Async<void> TerminalSessions::sweepOnStrand() {
  const qv::Timestamp now = now_();
  std::vector<std::pair<std::shared_ptr<PTYSession>, std::optional<qv::Timestamp>>> visited;
  for (const auto& [id, entry] : entries_) visited.emplace_back(entry.session, entry.endedAt);
  for (const auto& [session, endedAt] : visited) {
    if (co_await session->subscriberCount() > 0) continue;
    if (endedAt) {
      if (now - *endedAt < limits_.exitedRetention) continue;
      co_await endAndRemove(session, domain::TerminationReason::agentShutdown);
      continue;
    }
    if (!limits_.idleTimeout) continue;
    if (co_await session->hasForegroundWork()) continue;
    const qv::Timestamp lastActivity = co_await session->lastActivityAt();
    if (now - lastActivity < *limits_.idleTimeout) continue;
    co_await endAndRemove(session, domain::TerminationReason::idleTimeout);
  }
}

Async<void> TerminalSessions::closeSessionsOnStrand(domain::WorkspaceID workspace) {
  std::vector<std::shared_ptr<PTYSession>> closing;
  for (const auto& [id, entry] : entries_) {
    if (entry.session->workspace() == workspace) closing.push_back(entry.session);
  }
  for (auto& session : closing) co_await endAndRemove(session, domain::TerminationReason::workspaceRemoved);
}

Async<void> TerminalSessions::terminateAllOnStrand(domain::TerminationReason reason) {
  stopReaperOnStrand();
  std::vector<std::shared_ptr<PTYSession>> ending;
  for (const auto& [id, entry] : entries_) ending.push_back(entry.session);
  for (auto& session : ending) co_await endAndRemove(session, reason);
}

Async<bool> TerminalSessions::isAliveOnStrand(domain::TerminalSessionID id) {
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.endedAt) co_return false;
  auto session = found->second.session;
  const bool alive = co_await session->isProcessAlive();
  co_return alive;
}

Async<std::int64_t> TerminalSessions::liveCountOnStrand() {
  std::vector<std::shared_ptr<PTYSession>> listed;
  for (const auto& [id, entry] : entries_) listed.push_back(entry.session);
  std::int64_t live = 0;
  for (const auto& session : listed) {
    const bool alive = co_await session->isProcessAlive();
    if (alive) ++live;
  }
  co_return live;
}

void TerminalSessions::startReaperOnStrand() {
  if (reaperTask_) return;
  auto reap = [weak = weak_from_this(), interval = limits_.sweepInterval](concurrency::CancelToken cancel) -> Async<void> {
    while (!cancel.stop_requested()) {
      co_await concurrency::sleepFor(interval, cancel);
      if (cancel.stop_requested()) co_return;
      if (auto self = weak.lock()) co_await self->sweep();
    }
  };
  reaperTask_ = concurrency::spawn(generalExecutor(), std::move(reap));
}

void TerminalSessions::stopReaperOnStrand() {
  if (!reaperTask_) return;
  reaperTask_->cancel();
  reaperTask_.reset();
}

// MARK: The session holder

namespace {

constexpr std::uint64_t firstCeiling = 1 + PTYSession::reservationStep;

void prepareDescriptor(int descriptor) {
  (void)platform::posix::setNonBlocking(descriptor);
  (void)platform::posix::setCloseOnExec(descriptor, true);
}

domain::ShellFamily shellFamilyNamed(const std::string& name) {
  if (name == "posix") return domain::ShellFamily::posix;
  if (name == "fish") return domain::ShellFamily::fish;
  return domain::ShellFamily::unknown;
}

}  // namespace

Async<bool> TerminalSessions::hasUsableHolderOnStrand() {
  if (!holder_) co_return false;
  auto holder = holder_;
  const bool connected = co_await holder->isConnected();
  co_return connected;
}

Async<std::int64_t> TerminalSessions::attachHolderOnStrand(std::shared_ptr<HolderClient> client,
                                                          std::shared_ptr<std::vector<HeldSession>> held) {
  holder_ = client;
  std::weak_ptr<TerminalSessions> weak = weak_from_this();
  HolderClient::ExitHandler onExit = [weak](Uuid session, std::int32_t code) {
    return [](std::weak_ptr<TerminalSessions> registry, Uuid session, std::int32_t code) -> Async<void> {
      if (auto self = registry.lock()) co_await self->holderReportedExit(session, code);
    }(weak, session, code);
  };
  HolderClient::LostHandler onLost = [weak] {
    return [](std::weak_ptr<TerminalSessions> registry) -> Async<void> {
      if (auto self = registry.lock()) co_await self->holderLost();
    }(weak);
  };
  auto drained = co_await client->observe(std::move(onExit), std::move(onLost));
  for (const auto& [session, code] : drained) co_await holderReportedExitOnStrand(session, code);
  const bool connected = co_await client->isConnected();
  if (!connected) co_await holderLostOnStrand();
  const auto count = static_cast<std::int64_t>(held->size());
  for (auto& session : *held) {
    const std::optional<std::int32_t> exitCode = session.record.exitCode;
    auto restored = restoredSession(std::move(session), client);
    co_await registerOnStrand(restored);
    if (exitCode) {
      // The holder collected the shell while no agent was attached.
      restored->markReaped();
      co_await restored->recordExit(*exitCode);
    }
  }
  co_return count;
}

Async<void> TerminalSessions::holderReportedExitOnStrand(Uuid session, std::int32_t code) {
  auto found = entries_.find(domain::TerminalSessionID{session});
  if (found == entries_.end()) {
    earlyExits_.insert_or_assign(session, code);
    co_return;
  }
  auto pty = found->second.session;
  pty->markReaped();
  co_await pty->recordExit(code);
}

Async<void> TerminalSessions::holderLostOnStrand() {
  holder_.reset();
  std::vector<std::shared_ptr<PTYSession>> held;
  for (const auto& [id, entry] : entries_) {
    if (entry.session->hasHolderLink()) held.push_back(entry.session);
  }
  for (auto& session : held) {
    co_await session->markHolderLost();
    co_await session->endIfHolderLost();
    co_await session->finishSubscribersIfEnded();
  }
}

std::shared_ptr<PTYSession> TerminalSessions::restoredSession(HeldSession held, const std::shared_ptr<HolderClient>& client) {
  const HeldSessionRecord& record = held.record;
  // A document that does not decode leaves every value it would give at its fallback.
  const auto metadata = decodeHeldMetadata(record.metadata.span());
  PTYConfiguration configuration;
  configuration.size = record.columns >= 1 && record.rows >= 1 ? domain::TerminalSize{record.columns, record.rows}
                                                               : domain::TerminalSize{80, 24};
  configuration.scrollbackBytes = limits_.scrollbackBytes;
  configuration.readBufferBytes = 65536;
  configuration.outputQueueDepth = limits_.outputQueueDepth;
  configuration.scrollbackMemoryBytes = limits_.scrollbackMemoryBytes;
  configuration.spillDirectory = spillLaunchDirectory_;
  if (metadata) {
    configuration.linkToken = metadata->linkToken;
    configuration.isSandboxed = metadata->isSandboxed;
    configuration.shellFamily = shellFamilyNamed(metadata->shellFamily);
  }
  PTYSession::Restored restored;
  for (const auto& chunk : record.chunks) restored.chunks.push_back(ScrollbackBuffer::Chunk{chunk.sequence, chunk.bytes});
  restored.nextSequence = record.nextSequence;
  restored.dropped = record.dropped;
  restored.createdAt = metadata ? metadata->createdAt : now_();
  if (metadata) {
    restored.reportedTitle = metadata->title;
    restored.tool = metadata->tool;
    if (metadata->modes) restored.modes = Bytes::fromText(*metadata->modes);
  }
  const domain::WorkspaceID workspace = metadata ? domain::WorkspaceID{metadata->workspace} : domain::WorkspaceID{Uuid::random()};
  std::string workspaceName = metadata ? metadata->workspaceName : std::string(recoveredSessionName);
  prepareDescriptor(held.descriptor.get());
  const pid_t process = record.processID;
  SpawnedShell shell{std::move(held.descriptor), process, record.shellProcessID.value_or(process)};
  return concurrency::makeActor<PTYSession>(generalExecutor(), domain::TerminalSessionID{record.id}, workspace, std::move(workspaceName),
                                            configuration, std::move(shell), HolderLink::make(client, record.id),
                                            std::move(restored), now_);
}

Async<void> TerminalSessions::setToolLinkOnStrand(std::optional<HeldToolLink> link, domain::TerminalSessionID id) {
  auto found = entries_.find(id);
  if (found == entries_.end()) co_return;
  auto session = found->second.session;
  co_await session->setToolLink(link);
}

Async<std::optional<std::shared_ptr<PTYSession>>> TerminalSessions::spawnInHolder(PTYConfiguration configuration,
                                                                                 domain::WorkspaceID workspace,
                                                                                 std::string workspaceName) {
  const bool usable = co_await hasUsableHolderOnStrand();
  if (!usable) co_return std::nullopt;
  auto client = holder_;
  const Uuid id = Uuid::random();
  HeldSessionMetadata metadata{workspace.rawValue,
                               workspaceName,
                               std::nullopt,
                               now_(),
                               configuration.isSandboxed,
                               std::string(rawValue(configuration.shellFamily)),
                               configuration.linkToken,
                               configuration.scrollbackBytes,
                               configuration.scrollbackMemoryBytes,
                               std::nullopt,
                               std::nullopt};
  const std::int64_t bufferLimit = configuration.scrollbackMemoryBytes
                                       ? std::min(configuration.scrollbackBytes, *configuration.scrollbackMemoryBytes)
                                       : configuration.scrollbackBytes;
  HolderSpawn request{id,
                      configuration.executable,
                      configuration.arguments,
                      configuration.environment,
                      configuration.workingDirectory,
                      configuration.size.columns,
                      configuration.size.rows,
                      bufferLimit,
                      firstCeiling,
                      encodeHeldMetadata(metadata),
                      configuration.isSandboxed};
  auto spawned = co_await client->spawn(std::move(request));
  if (!spawned) co_return std::nullopt;
  prepareDescriptor(spawned->descriptor.get());
  SpawnedShell shell{std::move(spawned->descriptor), spawned->processID, spawned->shellProcessID};
  std::shared_ptr<PTYSession> session =
      concurrency::makeActor<PTYSession>(generalExecutor(), domain::TerminalSessionID{id}, workspace, std::move(workspaceName),
                                         configuration, std::move(shell), HolderLink::make(client, id), std::nullopt, now_);
  co_return session;
}

Async<bool> TerminalSessions::handOffAllToHolderOnStrand() {
  const bool usable = co_await hasUsableHolderOnStrand();
  if (!usable) co_return false;
  auto client = holder_;
  stopReaperOnStrand();
  std::vector<std::shared_ptr<PTYSession>> listed;
  for (const auto& [id, entry] : entries_) listed.push_back(entry.session);
  std::vector<HolderHandoff> handoffs;
  std::vector<std::shared_ptr<PTYSession>> leftOver;
  for (auto& session : listed) {
    auto handoff = co_await session->handOffToHolder();
    if (handoff) {
      handoffs.push_back(std::move(*handoff));
    } else {
      leftOver.push_back(session);
    }
  }
  entries_.clear();
  for (auto& session : leftOver) {
    removalObservers_->send(session->id());
    resizes_->forget(session->id());
    co_await session->terminate(domain::TerminationReason::agentShutdown);
  }
  (void)co_await client->detach(std::move(handoffs));
  client->disconnect();
  holder_.reset();
  co_return true;
}

Async<std::int64_t> TerminalSessions::sessionsAtRiskOnStrand() {
  const bool usable = co_await hasUsableHolderOnStrand();
  std::vector<std::shared_ptr<PTYSession>> listed;
  for (const auto& [id, entry] : entries_) listed.push_back(entry.session);
  std::int64_t count = 0;
  for (auto& session : listed) {
    const auto state = co_await session->state();
    if (!std::holds_alternative<State::running>(state) || session->isReaped()) continue;
    const bool lost = co_await session->isHolderLost();
    if (!usable || !session->hasHolderLink() || lost) ++count;
  }
  co_return count;
}

}  // namespace qv::terminal
