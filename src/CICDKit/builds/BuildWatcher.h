// One inspection of everything watched for builds: each watched pipeline's newest runs and each active
// one-shot watch's run or job are asked of their providers; what newly finished becomes a notice, and what
// was announced or concluded is written back into the watchlists.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "CICDKit/PipelineProvider.h"
#include "CICDKit/ProviderTexts.h"
#include "CICDKit/builds/BuildWatchlist.h"
#include "CICDKit/builds/RunWatchlist.h"
#include "core/Enum.h"

namespace qv::platform {
class SettingsStore;
}

namespace qv::cicd {

class ProviderFactory;

// A finished run of a watched pipeline to announce.
struct BuildNotice {
  // The entry as read when the inspection began, before its marker moved.
  WatchedPipeline watched;
  domain::CIRun run;

  // "<pipeline>: <phrase of the run's status>".
  std::string title(const ProviderTexts& texts) const;
  // The project, then " · " and the branch when the run has one.
  std::string detail() const;

  friend bool operator==(const BuildNotice&, const BuildNotice&) = default;
};

// A one-shot watch that ended with an outcome.
struct OnceNotice {
  WatchedRun watch;
  // As the provider gave it in this inspection.
  domain::CIRun run;
  // Present exactly when the watch names a job.
  std::optional<domain::CIJob> job;

  // The job's values when a job is watched, else the run's.
  domain::CIStatus status() const;
  std::string providerStatus() const;
  domain::CIRunAddress address() const;
  std::string title(const ProviderTexts& texts) const;
  std::string detail() const;

  friend bool operator==(const OnceNotice&, const OnceNotice&) = default;
};

QV_ENUM(OnceVerdict, wait, notify, drop)

// Keep watching while the run (or the job) is queued, running or waiting for a decision; announce it once
// it concluded; end silently otherwise, as for a skipped one, one cancelled before it started, or a watched
// job the run no longer lists.
OnceVerdict judgeOnce(const WatchedRun& watch, const domain::CIRun& run, const std::optional<domain::CIJob>& job);

// The build phrase ("the build passed") and the job phrase ("the job passed") of a status.
std::string buildPhrase(domain::CIStatus status, const ProviderTexts& texts);
std::string jobPhrase(domain::CIStatus status, const ProviderTexts& texts);

struct BuildInspection {
  // Finished runs of watched pipelines to announce, in watchlist order.
  std::vector<BuildNotice> notices;
  // By watched-pipeline id: the newest run that is queued or running.
  std::map<std::string, domain::CIRun> running;
  // Watched-pipeline ids whose provider gave at least one run.
  std::set<std::string> answered;
  // Concluded one-shot watches to announce, in run-watchlist order.
  std::vector<OnceNotice> once;
  // Every one-shot watch that ended in this inspection, announced or not.
  std::set<std::string> concludedOnce;
  std::int64_t onceAsked = 0;
  std::int64_t onceLeftToMac = 0;
  std::int64_t onceUnanswered = 0;

  std::optional<domain::CIRun> runningFor(const WatchedPipeline& watched) const;

  friend bool operator==(const BuildInspection&, const BuildInspection&) = default;
};

// A value built for one use; it keeps no state of its own and never fails: a provider, the account list or
// a watchlist that fails makes it skip what was affected, which comes up again in the next inspection.
// Every provider and watchlist call is awaited in turn, so notices and markers follow watchlist order.
struct BuildWatcher {
  using Accounts = std::function<concurrency::Async<std::optional<std::vector<domain::CIAccount>>>()>;
  using AccountSet = std::function<concurrency::Async<std::unordered_set<domain::CIAccountID>>()>;

  // At most this many of a pipeline's newest runs are asked for.
  static constexpr std::int64_t runLimit = 5;

  std::shared_ptr<BuildWatchlist> watchlist;
  std::shared_ptr<ProviderFactory> factory;
  // None when the accounts cannot be read.
  Accounts accounts;
  // Accounts whose pipelines are not inspected.
  AccountSet delegated;
  // None: one-shot watches are not inspected.
  std::shared_ptr<RunWatchlist> runs;
  // Accounts whose one-shot watches are left to the computer: counted, not inspected.
  AccountSet delegatedOnce;
  NowFunction now;

  concurrency::Async<BuildInspection> inspect() const;
  // The notices of one inspection, which still writes everything back.
  concurrency::Async<std::vector<BuildNotice>> notices() const;
};

// The owner's background build-activity switch, under "cicd.background.buildActivity"; on unless stored
// off.
class BackgroundRefreshPreferences {
 public:
  static constexpr std::string_view key = "cicd.background.buildActivity";

  explicit BackgroundRefreshPreferences(std::shared_ptr<platform::SettingsStore> defaults);
  bool buildActivityEnabled() const;
  void setBuildActivityEnabled(bool enabled) const;

 private:
  std::shared_ptr<platform::SettingsStore> defaults_;
};

}  // namespace qv::cicd
