// The registry's handling of its sessions' state changes (fan-out, key search, bridge release and
// archiving), the state-event streams, and the removal of sessions: forgetting, deleting, pruning and
// stopping them by workspace or all at once.
#include <algorithm>

#include "AIService/sessions/AISessionsDetail.h"
#include "contracts/AISessionContracts.h"

namespace qv::ai {

using concurrency::Async;
namespace State = domain::AISessionStateCase;

namespace {

struct Summary {
  std::optional<std::string> text;
  std::optional<contracts::ProductNoticeDTO> notice;
};

Summary summaryOf(const domain::SessionWording& wording) {
  if (const auto* words = std::get_if<domain::SessionWordingCase::tool>(&wording)) return {words->text, std::nullopt};
  auto notice = contracts::toDTO(std::get<domain::SessionWordingCase::product>(wording).notice);
  return {notice.text(), notice};
}

// How an ended state is archived; a session that was still live when it was let go counts as stopped.
void describeEnd(const domain::AISessionState& state, ArchivedSession& record) {
  Summary summary;
  if (const auto* finished = std::get_if<State::finished>(&state)) {
    record.outcome = ArchivedSession::Outcome::finished;
    if (finished->summary) summary = summaryOf(*finished->summary);
  } else if (const auto* failed = std::get_if<State::failed>(&state)) {
    record.outcome = ArchivedSession::Outcome::failed;
    summary = summaryOf(failed->reason);
  } else {
    record.outcome = ArchivedSession::Outcome::stopped;
    summary = summaryOf(domain::SessionWordingCase::product{domain::ProductNoticeCase::stoppedByUser{}});
  }
  record.summary = std::move(summary.text);
  record.summaryNotice = std::move(summary.notice);
}

Async<ArchivedSession> archivedRecord(std::shared_ptr<ToolSession> session, domain::AISessionState state,
                                      qv::Timestamp finishedAt) {
  ArchivedSession record;
  record.id = session->id().rawValue;
  record.tool = session->tool().id.rawValue;
  record.toolDisplayName = session->tool().displayName;
  record.workspace = session->workspace().rawValue;
  record.title = co_await session->refreshTitle();
  record.startedAt = session->startedAt();
  record.finishedAt = finishedAt;
  describeEnd(state, record);
  record.resumeKey = co_await session->conversationKey();
  record.directory = co_await session->directory();
  for (const auto& entry : co_await session->transcript()) record.entries.push_back(ArchivedEntry::from(entry));
  co_return record;
}

}  // namespace

Async<void> AISessions::handleOnStrand(domain::AISessionEvent event) {
  auto session = held(event.session());
  std::optional<std::string> title;
  if (session) title = co_await session->refreshTitle();
  const bool waiting = domain::isAwaiting(event.state());
  std::optional<domain::AISessionPause> pause;
  if (waiting) pause = event.pause().value_or(domain::AISessionPause::question);
  publish(domain::AISessionEvent(event.session(), event.state(), pause, event.settledAt(), event.turn(), title));

  if (waiting) {
    co_await refreshConversationKeysOnStrand();
    co_return;
  }
  if (domain::isLive(event.state())) co_return;
  if (setup_.bridge) setup_.bridge->unregisterSession(event.session());
  auto ended = held(event.session());
  if (!setup_.archive || !ended) co_return;
  co_await archiveSession(std::move(ended), event.state(), true);
}

Async<void> AISessions::archiveSession(std::shared_ptr<ToolSession> session, domain::AISessionState state,
                                       bool onlyWhileHeld) {
  if (!setup_.archive) co_return;
  auto record = co_await archivedRecord(session, std::move(state), now());
  // A session deleted meanwhile stays out of the archive.
  if (onlyWhileHeld && !held(session->id())) co_return;
  auto archive = setup_.archive;
  auto store = [archive, record = std::move(record)] { return archive->store(record); };
  co_await offload(std::move(store));
}

void AISessions::publish(const domain::AISessionEvent& event) {
  std::vector<EventStream::Continuation> observers;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& [key, observer] : observers_) observers.push_back(observer);
  }
  for (const auto& observer : observers) (void)observer.yield(event);
}

AISessions::EventStream AISessions::stateEvents() {
  auto [stream, continuation] =
      EventStream::makeStream(concurrency::BufferingPolicy::bufferingNewest(stateEventQueueDepth));
  const qv::Uuid key = qv::Uuid::random();
  {
    std::lock_guard lock(observersMutex_);
    observers_.emplace(key, continuation);
  }
  std::weak_ptr<AISessions> weak = weak_from_this();
  continuation.onTermination([weak, key](concurrency::StreamTermination) {
    if (auto self = weak.lock()) self->removeObserver(key);
  });
  return std::move(stream);
}

void AISessions::removeObserver(const qv::Uuid& observer) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(observer);
}

std::size_t AISessions::observerCount() const {
  std::lock_guard lock(observersMutex_);
  return observers_.size();
}

void AISessions::forgetNow(domain::AISessionID session) {
  sessions_.erase(session);
  std::erase(order_, session);
  dropFollower(session);
  std::erase_if(adopted_, [&session](const auto& entry) { return entry.second == session; });
  ambiguousKeys_.erase(session);
}

Async<contracts::AISessionDeletion> AISessions::deleteRecordsOnStrand(std::vector<domain::AISessionID> sessions) {
  contracts::AISessionDeletion deletion;
  for (const auto& id : sessions) {
    if (auto session = held(id)) {
      const auto state = co_await session->state();
      if (domain::isLive(state)) {
        deletion.running.push_back(id);
        continue;
      }
      forgetNow(id);
    }
    if (setup_.archive) {
      auto archive = setup_.archive;
      auto remove = [archive, uuid = id.rawValue] { archive->remove(uuid); };
      co_await offload(std::move(remove));
    }
    deletion.removed.push_back(id);
  }
  co_return deletion;
}

Async<void> AISessions::pruneOnStrand() {
  std::vector<domain::AISessionID> ended;
  for (const auto& session : heldInOrder()) {
    const auto state = co_await session->state();
    if (!domain::isLive(state)) ended.push_back(session->id());
  }
  const auto retention = static_cast<std::size_t>(std::max<std::int64_t>(setup_.limits.finishedRetention, 0));
  if (ended.size() <= retention) co_return;
  ended.resize(ended.size() - retention);
  for (const auto& id : ended) {
    sessions_.erase(id);
    std::erase(order_, id);
    dropFollower(id);
  }
}

Async<void> AISessions::stopSessionsOnStrand(domain::WorkspaceID workspace) {
  std::vector<std::shared_ptr<ToolSession>> stopping;
  for (const auto& session : heldInOrder()) {
    if (session->workspace() == workspace) stopping.push_back(session);
  }
  for (const auto& session : stopping) {
    (void)co_await session->stop();
    if (setup_.bridge) setup_.bridge->unregisterSession(session->id());
  }
}

Async<void> AISessions::stopAllOnStrand() {
  // Sessions registered while others are being stopped (a launch running meanwhile) are stopped as well:
  // once the tables are emptied nothing would stop their tools any more.
  std::unordered_set<domain::AISessionID> stopped;
  while (true) {
    auto pending = heldInOrder();
    std::erase_if(pending, [&stopped](const auto& session) { return stopped.contains(session->id()); });
    if (pending.empty()) break;
    for (const auto& session : pending) {
      stopped.insert(session->id());
      const auto before = co_await session->state();
      (void)co_await session->stop();
      if (setup_.bridge) setup_.bridge->unregisterSession(session->id());
      // The end event may come after the tables are emptied, when nothing archives it any more; a session
      // that had ended before was archived then.
      if (!domain::isLive(before)) continue;
      auto state = co_await session->state();
      co_await archiveSession(session, std::move(state), false);
    }
  }
  sessions_.clear();
  order_.clear();
  (void)cancelFollowersNow();
  ambiguousKeys_.clear();
}

Async<void> AISessions::clearArchiveOnStrand() {
  if (!setup_.archive) co_return;
  auto archive = setup_.archive;
  auto clear = [archive] { archive->removeAll(); };
  co_await offload(std::move(clear));
}

concurrency::Async<void> AISessions::forget(domain::AISessionID session) {
  return onStrand(&AISessions::forgetNow, std::move(session));
}

concurrency::Async<void> AISessions::stopSessions(domain::WorkspaceID workspace) {
  return onStrand(&AISessions::stopSessionsOnStrand, std::move(workspace));
}

concurrency::Async<void> AISessions::stopAll() {
  return onStrand(&AISessions::stopAllOnStrand);
}

void AISessions::dropFollower(const domain::AISessionID& session) {
  if (auto follower = followers_.find(session); follower != followers_.end()) {
    follower->second.cancel();
    followers_.erase(follower);
  }
}

std::vector<concurrency::TaskHandle> AISessions::cancelFollowersNow() {
  std::vector<concurrency::TaskHandle> cancelled;
  for (auto& [id, follower] : followers_) {
    follower.cancel();
    cancelled.push_back(follower);
  }
  followers_.clear();
  return cancelled;
}

concurrency::Async<void> AISessions::endRecordFollowing() {
  // Joined off the strand: a follow hands its last lines to its session, which may report to the registry.
  auto followers = co_await onStrand(&AISessions::cancelFollowersNow);
  for (const auto& follower : followers) co_await follower.join();
}

concurrency::Async<void> AISessions::clearArchive() {
  return onStrand(&AISessions::clearArchiveOnStrand);
}

concurrency::Async<void> AISessions::prune() {
  return onStrand(&AISessions::pruneOnStrand);
}

concurrency::Async<void> AISessions::handle(domain::AISessionEvent event) {
  return onStrand(&AISessions::handleOnStrand, std::move(event));
}

concurrency::Async<contracts::AISessionDeletion> AISessions::deleteSessions(std::vector<domain::AISessionID> sessions) {
  return onStrand(&AISessions::deleteRecordsOnStrand, std::move(sessions));
}

}  // namespace qv::ai
