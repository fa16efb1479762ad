// The inspection's two phases (watched pipelines, then one-shot watches), the notable run of a pipeline,
// the one-shot verdicts and the notices' texts.
#include "CICDKit/builds/BuildWatcher.h"

#include <algorithm>

#include "CICDKit/ProviderFactory.h"
#include "platform/settings/SettingsStore.h"

namespace qv::cicd {

using concurrency::Async;
using domain::CIStatus;

namespace {

constexpr std::string_view separator = " \u00B7 ";

std::string phrase(const ProviderTexts& texts, std::string_view english) {
  return texts(localization::LocalizableText{std::string(english), std::string(english), {}});
}

bool queuedOrRunning(CIStatus status) { return status == CIStatus::queued || status == CIStatus::running; }

bool stillGoing(CIStatus status) { return queuedOrRunning(status) || status == CIStatus::awaitingDecision; }

domain::CIPipeline pipelineStub(const WatchedPipeline& watched) {
  domain::CIPipeline pipeline;
  pipeline.id = watched.pipelineID;
  pipeline.projectID = watched.projectID;
  pipeline.accountID = watched.accountID;
  pipeline.name = watched.pipelineName;
  pipeline.isEnabled = true;
  return pipeline;
}

domain::CIRun runStub(const WatchedRun& watch) {
  domain::CIRun run;
  run.id = watch.runID;
  run.pipelineID = watch.pipelineID;
  run.projectID = watch.projectID;
  run.accountID = watch.accountID;
  run.number = watch.runNumber;
  run.title = watch.pipelineName;
  run.status = CIStatus::running;
  run.createdAt = watch.watchedAt;
  return run;
}

const domain::CIAccount* accountOf(const std::vector<domain::CIAccount>& accounts, const domain::CIAccountID& id) {
  auto found = std::ranges::find(accounts, id, &domain::CIAccount::id);
  return found == accounts.end() ? nullptr : &*found;
}

// The newest concluded run, unless it was announced already with its status or a newer run was.
std::optional<domain::CIRun> notableRun(const std::vector<domain::CIRun>& runs, const WatchedPipeline& watched) {
  auto concluded = std::ranges::find_if(runs, &domain::CIRun::hasConcluded);
  if (concluded == runs.end()) return std::nullopt;
  if (watched.lastNotifiedRunID) {
    const auto newer = std::ranges::find(runs.begin(), concluded, *watched.lastNotifiedRunID, &domain::CIRun::id);
    if (newer != concluded) return std::nullopt;
    if (concluded->id == *watched.lastNotifiedRunID && watched.lastNotifiedStatus == concluded->status)
      return std::nullopt;
  }
  return *concluded;
}

struct Phase {
  const BuildWatcher& watcher;
  BuildInspection& inspection;
  // Each answered pipeline's runs, kept for the one-shot phase.
  std::map<std::string, std::vector<domain::CIRun>> runsByPipeline;
};

Async<void> inspectPipelines(Phase& phase, const std::vector<WatchedPipeline>& watched,
                             const std::vector<domain::CIAccount>& accounts,
                             const std::unordered_set<domain::CIAccountID>& delegated) {
  auto& inspection = phase.inspection;
  for (const auto& entry : watched) {
    if (delegated.contains(entry.accountID)) continue;
    const auto* account = accountOf(accounts, entry.accountID);
    if (!account) continue;
    auto provider = phase.watcher.factory->makeProvider(*account);
    auto listed = co_await provider->runs(pipelineStub(entry), BuildWatcher::runLimit);
    if (!listed || listed->empty()) continue;
    const auto key = entry.id();
    inspection.answered.insert(key);
    auto going = std::ranges::find_if(*listed, [](const auto& run) { return queuedOrRunning(run.status); });
    if (going != listed->end()) inspection.running.insert_or_assign(key, *going);
    const bool newestGoing = queuedOrRunning(listed->front().status);
    phase.runsByPipeline.insert_or_assign(key, *listed);
    if (newestGoing) continue;
    auto notable = notableRun(*listed, entry);
    if (!notable) continue;
    inspection.notices.push_back(BuildNotice{entry, *notable});
    auto watchlist = phase.watcher.watchlist;
    (void)co_await watchlist->markNotified(entry, *notable);
  }
}

// Whether the pipeline watch already announced this run with its status; when not, and the run is not older
// than the pipeline's marker, the marker moves to it so that the pipeline does not announce it later.
Async<bool> announcedByPipeline(Phase& phase, const domain::CIRun& run) {
  auto watchlist = phase.watcher.watchlist;
  auto listed = co_await watchlist->all();
  if (!listed) co_return false;
  auto watched = std::ranges::find_if(*listed, [&run](const WatchedPipeline& each) {
    return each.accountID == run.accountID && each.pipelineID == run.pipelineID;
  });
  if (watched == listed->end()) co_return false;
  if (watched->lastNotifiedRunID == run.id && watched->lastNotifiedStatus == run.status) co_return true;
  std::optional<std::vector<domain::CIRun>> runs;
  if (auto kept = phase.runsByPipeline.find(watched->id()); kept != phase.runsByPipeline.end()) runs = kept->second;
  if (watched->isAtOrAfterLastNotified(run.id, runs)) (void)co_await watchlist->markNotified(*watched, run);
  co_return false;
}

Async<void> inspectOnce(Phase& phase, const std::vector<WatchedRun>& active,
                        const std::vector<domain::CIAccount>& accounts) {
  auto& inspection = phase.inspection;
  const auto leftToMac = co_await phase.watcher.delegatedOnce();
  for (const auto& watch : active) {
    if (leftToMac.contains(watch.accountID)) {
      ++inspection.onceLeftToMac;
      continue;
    }
    const auto* account = accountOf(accounts, watch.accountID);
    if (!account) {
      ++inspection.onceUnanswered;
      continue;
    }
    auto provider = phase.watcher.factory->makeProvider(*account);
    ++inspection.onceAsked;
    auto fresh = co_await provider->run(runStub(watch));
    if (!fresh) {
      ++inspection.onceUnanswered;
      continue;
    }
    std::optional<domain::CIJob> job;
    if (watch.jobID) {
      auto jobs = co_await provider->jobs(*fresh);
      if (!jobs) {
        ++inspection.onceUnanswered;
        continue;
      }
      if (auto found = std::ranges::find(*jobs, *watch.jobID, &domain::CIJob::id); found != jobs->end()) job = *found;
    }
    const auto verdict = judgeOnce(watch, *fresh, job);
    if (verdict == OnceVerdict::wait) continue;
    inspection.concludedOnce.insert(watch.id());
    if (verdict == OnceVerdict::drop) continue;
    if (watch.jobID) {
      inspection.once.push_back(OnceNotice{watch, *fresh, job});
      continue;
    }
    const bool announced = co_await announcedByPipeline(phase, *fresh);
    if (!announced) inspection.once.push_back(OnceNotice{watch, *fresh, std::nullopt});
  }
}

}  // namespace

std::string buildPhrase(CIStatus status, const ProviderTexts& texts) {
  switch (status) {
    case CIStatus::queued: return phrase(texts, "queued");
    case CIStatus::running: return phrase(texts, "running");
    case CIStatus::succeeded: return phrase(texts, "the build passed");
    case CIStatus::failed: return phrase(texts, "the build failed");
    case CIStatus::cancelled: return phrase(texts, "the build was cancelled");
    case CIStatus::attention: return phrase(texts, "the build needs attention");
    case CIStatus::awaitingDecision: return phrase(texts, "waiting to start");
    case CIStatus::skipped: return phrase(texts, "the build was skipped");
  }
  return {};
}

std::string jobPhrase(CIStatus status, const ProviderTexts& texts) {
  switch (status) {
    case CIStatus::succeeded: return phrase(texts, "the job passed");
    case CIStatus::failed: return phrase(texts, "the job failed");
    case CIStatus::cancelled: return phrase(texts, "the job was cancelled");
    case CIStatus::attention: return phrase(texts, "the job needs attention");
    default: return buildPhrase(status, texts);
  }
}

std::string BuildNotice::title(const ProviderTexts& texts) const {
  return watched.pipelineName + ": " + buildPhrase(run.status, texts);
}

std::string BuildNotice::detail() const {
  if (run.branch.empty()) return watched.projectName;
  return watched.projectName + std::string(separator) + run.branch;
}

CIStatus OnceNotice::status() const { return job ? job->status : run.status; }

std::string OnceNotice::providerStatus() const { return job ? job->providerStatus : run.providerStatus; }

domain::CIRunAddress OnceNotice::address() const {
  auto address = run.address();
  if (job) address.job = job->id;
  return address;
}

std::string OnceNotice::title(const ProviderTexts& texts) const {
  if (job) return job->name + ": " + jobPhrase(job->status, texts);
  return watch.pipelineName + " #" + std::to_string(run.number) + ": " + buildPhrase(run.status, texts);
}

std::string OnceNotice::detail() const {
  if (!job) return run.branch;
  auto text = watch.pipelineName + " #" + std::to_string(run.number);
  if (!run.branch.empty()) text += std::string(separator) + run.branch;
  return text;
}

OnceVerdict judgeOnce(const WatchedRun& watch, const domain::CIRun& run, const std::optional<domain::CIJob>& job) {
  if (watch.jobID) {
    if (!job) return stillGoing(run.status) ? OnceVerdict::wait : OnceVerdict::drop;
    if (job->hasConcluded()) return OnceVerdict::notify;
    return stillGoing(job->status) ? OnceVerdict::wait : OnceVerdict::drop;
  }
  if (run.hasConcluded()) return OnceVerdict::notify;
  return stillGoing(run.status) ? OnceVerdict::wait : OnceVerdict::drop;
}

std::optional<domain::CIRun> BuildInspection::runningFor(const WatchedPipeline& watched) const {
  auto found = running.find(watched.id());
  if (found == running.end()) return std::nullopt;
  return found->second;
}

Async<BuildInspection> BuildWatcher::inspect() const {
  BuildInspection inspection;
  auto listed = co_await watchlist->all();
  std::vector<WatchedPipeline> watched;
  if (listed) watched = std::move(*listed);
  const auto at = now();
  std::vector<WatchedRun> active;
  if (runs) {
    (void)co_await runs->pruneExpired(at);
    active = co_await runs->active(at);
  }
  if (watched.empty() && active.empty()) co_return inspection;

  auto read = co_await accounts();
  const std::vector<domain::CIAccount> known = read ? std::move(*read) : std::vector<domain::CIAccount>{};
  const auto skipped = co_await delegated();
  Phase phase{*this, inspection, {}};
  co_await inspectPipelines(phase, watched, known, skipped);
  if (runs && !active.empty()) {
    co_await inspectOnce(phase, active, known);
    auto concluded = inspection.concludedOnce;
    (void)co_await runs->markConcluded(std::move(concluded), at);
  }
  co_return inspection;
}

Async<std::vector<BuildNotice>> BuildWatcher::notices() const {
  auto inspection = co_await inspect();
  co_return std::move(inspection.notices);
}

BackgroundRefreshPreferences::BackgroundRefreshPreferences(std::shared_ptr<platform::SettingsStore> defaults)
    : defaults_(std::move(defaults)) {}

bool BackgroundRefreshPreferences::buildActivityEnabled() const { return defaults_->boolean(key).value_or(true); }

void BackgroundRefreshPreferences::setBuildActivityEnabled(bool enabled) const { defaults_->set(key, enabled); }

}  // namespace qv::cicd
