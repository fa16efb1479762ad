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
    found.push_back(TerminalForeground{co_await session->snapshot(), std::move(*command), session});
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
  // Writing the shim's files and forking the shell block; they run on the blocking executor when there is one.
  auto launch = [configuration = std::move(configuration), links = links_]() mutable {
    if (links && !links->install()) {
      const std::string token = TerminalLinkShim::makeToken();
      configuration.environment = links->environment(std::move(configuration.environment), token);
      configuration.linkToken = token;
    }
    auto spawned = spawnShell(configuration);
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
  QV_CO_TRY(SpawnedShell spawned, std::move(spawnedOrFailure));
  std::expected<std::shared_ptr<PTYSession>, TerminalError> started =
      concurrency::makeActor<PTYSession>(generalExecutor(), domain::TerminalSessionID{qv::Uuid::random()}, workspace,
                                         location->displayName, ptyConfiguration, std::move(spawned), now_);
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

}  // namespace qv::terminal
