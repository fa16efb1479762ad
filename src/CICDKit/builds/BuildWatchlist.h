// The pipelines this computer watches for finished builds, each with the run it last announced, kept whole
// in one file ("build-watchlist.json") and served from memory after the first load.
#pragma once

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
#include "domain/CIPipeline.h"

namespace qv::cicd {

struct WatchedPipeline {
  domain::CIAccountID accountID;
  domain::CIProjectID projectID;
  domain::CIPipelineID pipelineID;
  std::string pipelineName;
  std::string projectName;
  // The run last announced for the pipeline, with the status it was announced with.
  std::optional<domain::CIStatus> lastNotifiedStatus;
  std::optional<domain::CIRunID> lastNotifiedRunID;
  // True: followed only until the run it follows has concluded.
  std::optional<bool> untilFinished;

  // The account's upper-case UUID, ":", the pipeline id; the project is not part of it.
  std::string id() const;
  static std::string makeID(const domain::CIAccountID& account, const domain::CIPipelineID& pipeline);
  // Whether `candidate` is the last announced run or a newer one among `runs` (newest first).
  bool isAtOrAfterLastNotified(const domain::CIRunID& candidate,
                               const std::optional<std::vector<domain::CIRun>>& runs) const;

  friend bool operator==(const WatchedPipeline&, const WatchedPipeline&) = default;
};
QV_RECORD(WatchedPipeline, accountID, projectID, pipelineID, pipelineName, projectName, lastNotifiedStatus,
          lastNotifiedRunID, untilFinished)

using BuildWatchlistStorage = ListStorage<WatchedPipeline>;
// Compact JSON with sorted keys; a file that does not decode is set aside and reported.
using FileBuildWatchlistStorage = FileListStorage<WatchedPipeline>;
using InMemoryBuildWatchlistStorage = InMemoryListStorage<WatchedPipeline>;
extern template class FileListStorage<WatchedPipeline>;
extern template class InMemoryListStorage<WatchedPipeline>;

// Every change is built from the list in memory, saved whole, and only then taken over; changes run one
// after another, so one that starts while another saves cannot undo it. A failed load leaves nothing in
// memory, and the next operation loads again.
class BuildWatchlist final : public concurrency::Actor, public std::enable_shared_from_this<BuildWatchlist> {
 public:
  static std::shared_ptr<BuildWatchlist> make(const concurrency::Executor& executor,
                                              std::shared_ptr<BuildWatchlistStorage> storage);
  BuildWatchlist(concurrency::Badge<BuildWatchlist>, const concurrency::Executor& executor,
                 std::shared_ptr<BuildWatchlistStorage> storage);

  WatchlistResult<std::vector<WatchedPipeline>> all();
  // False also when the list cannot be loaded.
  concurrency::Async<bool> isWatching(domain::CIPipeline pipeline);
  // Appended unless watched already, its marker taken from the pipeline's last run.
  WatchlistResult<void> watch(domain::CIPipeline pipeline, std::string projectName);
  WatchlistResult<void> unwatch(domain::CIPipeline pipeline);
  // The account's entries become `entries`, after every other account's; an entry kept from before keeps
  // its names and marker and takes only the new `untilFinished`.
  WatchlistResult<void> replaceEntries(domain::CIAccountID account, std::vector<WatchedPipeline> entries);
  // Nothing is read or written for an empty set.
  WatchlistResult<void> removeIDs(std::set<std::string> ids);
  // The stored entry of `entry`'s id takes the run as its marker; nothing is written when it is gone.
  WatchlistResult<void> markNotified(WatchedPipeline entry, domain::CIRun run);
  WatchlistResult<void> removeAccount(domain::CIAccountID account);

 private:
  WatchlistResult<std::vector<WatchedPipeline>> allOnStrand();
  concurrency::Async<bool> isWatchingOnStrand(domain::CIPipeline pipeline);
  WatchlistResult<void> watchOnStrand(domain::CIPipeline pipeline, std::string projectName);
  WatchlistResult<void> unwatchOnStrand(domain::CIPipeline pipeline);
  WatchlistResult<void> replaceOnStrand(domain::CIAccountID account, std::vector<WatchedPipeline> entries);
  WatchlistResult<void> removeIDsOnStrand(std::set<std::string> ids);
  WatchlistResult<void> markNotifiedOnStrand(WatchedPipeline entry, domain::CIRun run);
  WatchlistResult<void> removeAccountOnStrand(domain::CIAccountID account);

  detail::CachedList<WatchedPipeline> list_;
};

}  // namespace qv::cicd
