// The one-shot watches: their ids and lifetimes, the merge of a device's list, conclusions and lapses.
#include "CICDKit/builds/RunWatchlist.h"

#include <algorithm>

#include "CICDKit/detail/ListStorageImpl.h"

namespace qv::cicd {

using concurrency::Async;

template class FileListStorage<WatchedRun>;
template class InMemoryListStorage<WatchedRun>;

namespace {

const std::expected<void, WatchlistFailure> done{};

}  // namespace

std::string WatchedRun::makeID(const domain::CIAccountID& account, const domain::CIPipelineID& pipeline,
                               const domain::CIRunID& run, const std::optional<domain::CIJobID>& job) {
  auto id = account.rawValue.text() + ":" + pipeline.rawValue + "#" + run.rawValue;
  if (job) id += "#" + job->rawValue;
  return id;
}

std::string WatchedRun::id() const { return makeID(accountID, pipelineID, runID, jobID); }

bool WatchedRun::isActive(qv::Timestamp at) const { return !concludedAt && at < expiresAt; }

WatchedRun WatchedRun::ofRun(const domain::CIRun& run, std::string pipelineName, qv::Timestamp watchedAt) {
  return WatchedRun{run.accountID,  run.projectID, run.pipelineID, run.id,
                    run.number,     std::move(pipelineName),       run.branch,
                    std::nullopt,   std::nullopt,  watchedAt,      qv::saturatingAdd(watchedAt, lifetime),
                    std::nullopt};
}

WatchedRun WatchedRun::ofJob(const domain::CIJob& job, const domain::CIRun& run, std::string pipelineName,
                             qv::Timestamp watchedAt) {
  auto watch = ofRun(run, std::move(pipelineName), watchedAt);
  watch.jobID = job.id;
  watch.jobName = job.name;
  return watch;
}

std::shared_ptr<RunWatchlist> RunWatchlist::make(const concurrency::Executor& executor,
                                                 std::shared_ptr<RunWatchlistStorage> storage) {
  return concurrency::makeActor<RunWatchlist>(executor, std::move(storage));
}

RunWatchlist::RunWatchlist(concurrency::Badge<RunWatchlist>, const concurrency::Executor& executor,
                           std::shared_ptr<RunWatchlistStorage> storage)
    : Actor(executor), list_(std::move(storage)) {}

WatchlistResult<std::vector<WatchedRun>> RunWatchlist::all() { return onStrand(&RunWatchlist::allOnStrand); }

Async<std::vector<WatchedRun>> RunWatchlist::active(qv::Timestamp at) {
  return onStrand(&RunWatchlist::activeOnStrand, at);
}

Async<bool> RunWatchlist::isWatching(std::string id, qv::Timestamp at) {
  auto watches = co_await active(at);
  co_return std::ranges::any_of(watches, [&id](const WatchedRun& each) { return each.id() == id; });
}

WatchlistResult<void> RunWatchlist::watch(WatchedRun watch) {
  return onStrand(&RunWatchlist::watchOnStrand, std::move(watch));
}

WatchlistResult<void> RunWatchlist::unwatch(std::string id) { return onStrand(&RunWatchlist::unwatchOnStrand, std::move(id)); }

WatchlistResult<void> RunWatchlist::markConcluded(std::set<std::string> ids, qv::Timestamp at) {
  return onStrand(&RunWatchlist::markConcludedOnStrand, std::move(ids), at);
}

WatchlistResult<std::set<std::string>> RunWatchlist::pruneExpired(qv::Timestamp at) {
  return onStrand(&RunWatchlist::pruneOnStrand, at);
}

Async<std::vector<std::string>> RunWatchlist::concludedIDs(domain::CIAccountID account) {
  return onStrand(&RunWatchlist::concludedOnStrand, std::move(account));
}

WatchlistResult<void> RunWatchlist::replaceEntries(domain::CIAccountID account, std::vector<WatchedRun> incoming,
                                                   qv::Timestamp now) {
  return onStrand(&RunWatchlist::replaceOnStrand, std::move(account), std::move(incoming), now);
}

WatchlistResult<void> RunWatchlist::removeAccount(domain::CIAccountID account) {
  return onStrand(&RunWatchlist::removeAccountOnStrand, std::move(account));
}

WatchlistResult<std::vector<WatchedRun>> RunWatchlist::allOnStrand() {
  auto turn = co_await list_.turn();
  co_return co_await list_.current();
}

Async<std::vector<WatchedRun>> RunWatchlist::activeOnStrand(qv::Timestamp at) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  std::vector<WatchedRun> active;
  if (list) std::ranges::copy_if(*list, std::back_inserter(active), [at](const auto& each) { return each.isActive(at); });
  co_return active;
}

WatchlistResult<void> RunWatchlist::watchOnStrand(WatchedRun watch) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  const auto id = watch.id();
  std::erase_if(*list, [&id](const auto& each) { return each.id() == id; });
  list->push_back(std::move(watch));
  co_return co_await list_.commit(std::move(*list));
}

WatchlistResult<void> RunWatchlist::unwatchOnStrand(std::string id) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  std::erase_if(*list, [&id](const auto& each) { return each.id() == id; });
  co_return co_await list_.commit(std::move(*list));
}

WatchlistResult<void> RunWatchlist::markConcludedOnStrand(std::set<std::string> ids, qv::Timestamp at) {
  if (ids.empty()) co_return done;
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  for (auto& each : *list)
    if (!each.concludedAt && ids.contains(each.id())) each.concludedAt = at;
  co_return co_await list_.commit(std::move(*list));
}

WatchlistResult<std::set<std::string>> RunWatchlist::pruneOnStrand(qv::Timestamp at) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  std::vector<WatchedRun> kept;
  std::set<std::string> lapsed;
  for (auto& each : *list) {
    if (each.expiresAt > at) {
      kept.push_back(std::move(each));
    } else if (!each.concludedAt) {
      lapsed.insert(each.id());
    }
  }
  if (kept.size() == list->size()) co_return std::set<std::string>{};
  auto saved = co_await list_.commit(std::move(kept));
  if (!saved) co_return std::unexpected(saved.error());
  co_return lapsed;
}

Async<std::vector<std::string>> RunWatchlist::concludedOnStrand(domain::CIAccountID account) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  std::vector<std::string> ids;
  if (!list) co_return ids;
  for (const auto& each : *list)
    if (each.accountID == account && each.concludedAt) ids.push_back(each.id());
  std::ranges::sort(ids);
  co_return ids;
}

WatchlistResult<void> RunWatchlist::replaceOnStrand(domain::CIAccountID account, std::vector<WatchedRun> incoming,
                                                    qv::Timestamp now) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  std::vector<WatchedRun> concluded;
  std::vector<WatchedRun> others;
  for (const auto& each : *list) {
    if (each.accountID != account) {
      others.push_back(each);
    } else if (each.concludedAt) {
      concluded.push_back(each);
    }
  }
  // A watch of a run that concluded is taken only when it was set after that conclusion: the device's
  // copy of the concluded watch itself is not news.
  std::vector<WatchedRun> accepted;
  std::set<std::string> acceptedIDs;
  for (auto& each : incoming) {
    if (each.concludedAt || !(now < each.expiresAt)) continue;
    const auto id = each.id();
    auto earlier = std::ranges::find_if(concluded, [&id](const auto& stored) { return stored.id() == id; });
    if (earlier != concluded.end() && !(each.watchedAt > *earlier->concludedAt)) continue;
    acceptedIDs.insert(id);
    accepted.push_back(std::move(each));
  }
  std::erase_if(concluded, [&acceptedIDs](const auto& stored) { return acceptedIDs.contains(stored.id()); });
  auto next = std::move(others);
  std::ranges::move(concluded, std::back_inserter(next));
  std::ranges::move(accepted, std::back_inserter(next));
  co_return co_await list_.commit(std::move(next));
}

WatchlistResult<void> RunWatchlist::removeAccountOnStrand(domain::CIAccountID account) {
  auto turn = co_await list_.turn();
  auto list = co_await list_.current();
  if (!list) co_return std::unexpected(list.error());
  std::erase_if(*list, [&account](const auto& each) { return each.accountID == account; });
  co_return co_await list_.commit(std::move(*list));
}

}  // namespace qv::cicd
