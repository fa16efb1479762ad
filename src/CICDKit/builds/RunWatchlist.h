// One-shot watches: single runs, or one job of a run, followed until they end and for at most a day, kept
// whole in one file ("build-run-watchlist.json") with when each was set, lapses and was seen to end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CICDKit/ListStorage.h"
#include "CICDKit/builds/WatchlistFailure.h"
#include "CICDKit/builds/detail/CachedList.h"
#include "Concurrency/Actor.h"
#include "core/Record.h"
#include "core/Time.h"
#include "domain/CIRun.h"

namespace qv::cicd {

struct WatchedRun {
  domain::CIAccountID accountID;
  domain::CIProjectID projectID;
  domain::CIPipelineID pipelineID;
  domain::CIRunID runID;
  std::int64_t runNumber = 0;
  std::string pipelineName;
  std::string branch;
  // Present when one job of the run is watched instead of the whole run.
  std::optional<domain::CIJobID> jobID;
  std::optional<std::string> jobName;
  qv::Timestamp watchedAt{};
  qv::Timestamp expiresAt{};
  // When the run (or the job) was seen to end; absent while it is followed.
  std::optional<qv::Timestamp> concludedAt;

  // The span of a watch given no expiry.
  static constexpr std::chrono::seconds lifetime{86'400};

  // The account's upper-case UUID, ":", the pipeline, "#", the run and, for a job watch, "#" and the job.
  std::string id() const;
  static std::string makeID(const domain::CIAccountID& account, const domain::CIPipelineID& pipeline,
                            const domain::CIRunID& run, const std::optional<domain::CIJobID>& job);
  bool watchesJob() const { return jobID.has_value(); }
  // Not concluded, and `at` lies before the expiry.
  bool isActive(qv::Timestamp at) const;

  // A watch of the whole run, or of one of its jobs, lasting the whole lifetime.
  static WatchedRun ofRun(const domain::CIRun& run, std::string pipelineName, qv::Timestamp watchedAt);
  static WatchedRun ofJob(const domain::CIJob& job, const domain::CIRun& run, std::string pipelineName,
                          qv::Timestamp watchedAt);

  friend bool operator==(const WatchedRun&, const WatchedRun&) = default;
};
QV_RECORD(WatchedRun, accountID, projectID, pipelineID, runID, runNumber, pipelineName, branch, jobID, jobName,
          watchedAt, expiresAt, concludedAt)

using RunWatchlistStorage = ListStorage<WatchedRun>;
// Compact JSON with sorted keys and instants in seconds since 2001; a file that does not decode is set
// aside and reported.
using FileRunWatchlistStorage = FileListStorage<WatchedRun>;
using InMemoryRunWatchlistStorage = InMemoryListStorage<WatchedRun>;
extern template class FileListStorage<WatchedRun>;
extern template class InMemoryListStorage<WatchedRun>;

// As the build watchlist: changes built from the list in memory, saved whole, then taken over, one after
// another; a failed load keeps nothing in memory.
class RunWatchlist final : public concurrency::Actor, public std::enable_shared_from_this<RunWatchlist> {
 public:
  static std::shared_ptr<RunWatchlist> make(const concurrency::Executor& executor,
                                            std::shared_ptr<RunWatchlistStorage> storage);
  RunWatchlist(concurrency::Badge<RunWatchlist>, const concurrency::Executor& executor,
               std::shared_ptr<RunWatchlistStorage> storage);

  WatchlistResult<std::vector<WatchedRun>> all();
  // The watches active at `at`, in stored order; empty when the list cannot be loaded.
  concurrency::Async<std::vector<WatchedRun>> active(qv::Timestamp at);
  concurrency::Async<bool> isWatching(std::string id, qv::Timestamp at);
  // Replaces any watch of the same id, at the end.
  WatchlistResult<void> watch(WatchedRun watch);
  WatchlistResult<void> unwatch(std::string id);
  // Unconcluded watches of these ids take `at`; an earlier conclusion stays. Nothing is read or written for
  // an empty set.
  WatchlistResult<void> markConcluded(std::set<std::string> ids, qv::Timestamp at);
  // Drops the watches whose expiry is at or before `at` and gives the ids of those that lapsed before
  // they concluded; nothing is written when none lapsed.
  WatchlistResult<std::set<std::string>> pruneExpired(qv::Timestamp at);
  // The account's concluded watches, in text order; empty when the list cannot be loaded.
  concurrency::Async<std::vector<std::string>> concludedIDs(domain::CIAccountID account);
  // The device's current watches of the account: the account's unconcluded watches give way to the new
  // ones still running at `now`; a concluded watch stays unless a newer watch of the same run replaces it.
  WatchlistResult<void> replaceEntries(domain::CIAccountID account, std::vector<WatchedRun> incoming, qv::Timestamp now);
  WatchlistResult<void> removeAccount(domain::CIAccountID account);

 private:
  WatchlistResult<std::vector<WatchedRun>> allOnStrand();
  concurrency::Async<std::vector<WatchedRun>> activeOnStrand(qv::Timestamp at);
  WatchlistResult<void> watchOnStrand(WatchedRun watch);
  WatchlistResult<void> unwatchOnStrand(std::string id);
  WatchlistResult<void> markConcludedOnStrand(std::set<std::string> ids, qv::Timestamp at);
  WatchlistResult<std::set<std::string>> pruneOnStrand(qv::Timestamp at);
  concurrency::Async<std::vector<std::string>> concludedOnStrand(domain::CIAccountID account);
  WatchlistResult<void> replaceOnStrand(domain::CIAccountID account, std::vector<WatchedRun> incoming, qv::Timestamp now);
  WatchlistResult<void> removeAccountOnStrand(domain::CIAccountID account);

  detail::CachedList<WatchedRun> list_;
};

}  // namespace qv::cicd
