// The watched pipelines: their ids and markers, and the list's load-once, save-then-take-over changes.
#include "CICDKit/builds/BuildWatchlist.h"

#include <algorithm>

#include "CICDKit/detail/ListStorageImpl.h"

namespace qv::cicd {

using concurrency::Async;

template class FileListStorage<WatchedPipeline>;
template class InMemoryListStorage<WatchedPipeline>;

namespace {

bool samePipeline(const WatchedPipeline& entry, const domain::CIPipeline& pipeline) {
  return entry.pipelineID == pipeline.id && entry.accountID == pipeline.accountID;
}

}  // namespace

std::string WatchedPipeline::makeID(const domain::CIAccountID& account, const domain::CIPipelineID& pipeline) {
  return account.rawValue.text() + ":" + pipeline.rawValue;
}

std::string WatchedPipeline::id() const { return makeID(accountID, pipelineID); }

bool WatchedPipeline::isAtOrAfterLastNotified(const domain::CIRunID& candidate,
                                              const std::optional<std::vector<domain::CIRun>>& runs) const {
  if (!lastNotifiedRunID) return true;
  if (!runs || runs->empty()) return false;
  const auto position = [&runs](const domain::CIRunID& id) {
    return std::ranges::find(*runs, id, &domain::CIRun::id) - runs->begin();
  };
  const auto size = static_cast<std::ptrdiff_t>(runs->size());
  const auto last = position(*lastNotifiedRunID);
  const auto found = position(candidate);
  if (last < size) return found < size && found <= last;
  // The announced run has left the list: any run still listed is newer.
  return found < size;
}

std::shared_ptr<BuildWatchlist> BuildWatchlist::make(const concurrency::Executor& executor,
                                                     std::shared_ptr<BuildWatchlistStorage> storage) {
  return concurrency::makeActor<BuildWatchlist>(executor, std::move(storage));
}

BuildWatchlist::BuildWatchlist(concurrency::Badge<BuildWatchlist>, const concurrency::Executor& executor,
                               std::shared_ptr<BuildWatchlistStorage> storage)
    : Actor(executor), list_(std::move(storage)) {}

WatchlistResult<std::vector<WatchedPipeline>> BuildWatchlist::all() { return onStrand(&BuildWatchlist::allOnStrand); }

Async<bool> BuildWatchlist::isWatching(domain::CIPipeline pipeline) {
  return onStrand(&BuildWatchlist::isWatchingOnStrand, std::move(pipeline));
}

WatchlistResult<void> BuildWatchlist::watch(domain::CIPipeline pipeline, std::string projectName) {
  return onStrand(&BuildWatchlist::watchOnStrand, std::move(pipeline), std::move(projectName));
}

WatchlistResult<void> BuildWatchlist::unwatch(domain::CIPipeline pipeline) {
  return onStrand(&BuildWatchlist::unwatchOnStrand, std::move(pipeline));
}

WatchlistResult<void> BuildWatchlist::replaceEntries(domain::CIAccountID account, std::vector<WatchedPipeline> entries) {
  return onStrand(&BuildWatchlist::replaceOnStrand, std::move(account), std::move(entries));
}

WatchlistResult<void> BuildWatchlist::removeIDs(std::set<std::string> ids) {
  return onStrand(&BuildWatchlist::removeIDsOnStrand, std::move(ids));
}

WatchlistResult<void> BuildWatchlist::markNotified(WatchedPipeline entry, domain::CIRun run) {
  return onStrand(&BuildWatchlist::markNotifiedOnStrand, std::move(entry), std::move(run));
}

WatchlistResult<void> BuildWatchlist::removeAccount(domain::CIAccountID account) {
  return onStrand(&BuildWatchlist::removeAccountOnStrand, std::move(account));
}

WatchlistResult<std::vector<WatchedPipeline>> BuildWatchlist::allOnStrand() {
  auto turn = co_await list_.turn();
  co_return co_await list_.current();
}

Async<bool> BuildWatchlist::isWatchingOnStrand(domain::CIPipeline pipeline) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return false;
  co_return std::ranges::any_of(*list, [&pipeline](const auto& entry) { return samePipeline(entry, pipeline); });
}

WatchlistResult<void> BuildWatchlist::watchOnStrand(domain::CIPipeline pipeline, std::string projectName) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  if (std::ranges::any_of(*list, [&pipeline](const auto& entry) { return samePipeline(entry, pipeline); }))
    co_return std::expected<void, WatchlistFailure>{};
  WatchedPipeline entry{pipeline.accountID, pipeline.projectID, pipeline.id, pipeline.name, std::move(projectName),
                        std::nullopt,       std::nullopt,       std::nullopt};
  if (pipeline.lastRun) {
    entry.lastNotifiedStatus = pipeline.lastRun->status;
    entry.lastNotifiedRunID = pipeline.lastRun->id;
  }
  list->push_back(std::move(entry));
  co_return co_await list_.commit(std::move(*list));
}

WatchlistResult<void> BuildWatchlist::unwatchOnStrand(domain::CIPipeline pipeline) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  std::erase_if(*list, [&pipeline](const auto& entry) { return samePipeline(entry, pipeline); });
  co_return co_await list_.commit(std::move(*list));
}

WatchlistResult<void> BuildWatchlist::replaceOnStrand(domain::CIAccountID account, std::vector<WatchedPipeline> entries) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  std::vector<WatchedPipeline> replaced;
  for (auto& given : entries) {
    const auto id = given.id();
    auto stored = std::ranges::find_if(*list, [&id](const auto& entry) { return entry.id() == id; });
    if (stored == list->end()) {
      replaced.push_back(std::move(given));
      continue;
    }
    auto kept = *stored;
    kept.untilFinished = given.untilFinished;
    replaced.push_back(std::move(kept));
  }
  std::vector<WatchedPipeline> next;
  std::ranges::copy_if(*list, std::back_inserter(next), [&account](const auto& entry) { return entry.accountID != account; });
  std::ranges::move(replaced, std::back_inserter(next));
  co_return co_await list_.commit(std::move(next));
}

WatchlistResult<void> BuildWatchlist::removeIDsOnStrand(std::set<std::string> ids) {
  if (ids.empty()) co_return std::expected<void, WatchlistFailure>{};
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  std::erase_if(*list, [&ids](const auto& entry) { return ids.contains(entry.id()); });
  co_return co_await list_.commit(std::move(*list));
}

WatchlistResult<void> BuildWatchlist::markNotifiedOnStrand(WatchedPipeline entry, domain::CIRun run) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  const auto id = entry.id();
  auto stored = std::ranges::find_if(*list, [&id](const auto& each) { return each.id() == id; });
  if (stored == list->end()) co_return std::expected<void, WatchlistFailure>{};
  stored->lastNotifiedStatus = run.status;
  stored->lastNotifiedRunID = run.id;
  co_return co_await list_.commit(std::move(*list));
}

WatchlistResult<void> BuildWatchlist::removeAccountOnStrand(domain::CIAccountID account) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  std::erase_if(*list, [&account](const auto& entry) { return entry.accountID == account; });
  co_return co_await list_.commit(std::move(*list));
}

}  // namespace qv::cicd
