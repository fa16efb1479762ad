// Entrusting and forgetting accounts, the state, and the polling task with its cycle: the inspection, the
// announcements, the build cards and the retirement of until-finished watches.
#include "AgentCore/builds/BuildWatchService.h"

#include <algorithm>
#include <cmath>

#include "Concurrency/Sleep.h"
#include "Diagnostics/LogSubsystem.h"
#include "core/Enum.h"
#include "core/Hash.h"
#include "platform/logging/Logger.h"

namespace qv::agent {

using concurrency::Async;
using contracts::BuildWatchStateDTO;
using contracts::LiveActivityStateDTO;

namespace {

constexpr std::string_view separator = " \u00B7 ";

const platform::Logger& buildsLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::builds));
  return logger;
}

qv::Uuid cardSubject(const cicd::WatchedPipeline& watched) {
  return contracts::BuildActivitySubject::identifier(watched.accountID.rawValue, watched.pipelineID.rawValue);
}

LiveActivityStateDTO runningCard(const domain::CIRun& run) {
  LiveActivityStateDTO state;
  state.stage = contracts::LiveActivityStage::running;
  state.since = qv::toSecondsSince1970(run.startedAt.value_or(run.createdAt));
  return state;
}

LiveActivityStateDTO endedWithoutOutcome(qv::Timestamp at) {
  LiveActivityStateDTO state;
  state.stage = contracts::LiveActivityStage::finished;
  state.since = qv::toSecondsSince1970(at);
  return state;
}

// The outcome of the announced run; a status that is no ending ends the card without one.
LiveActivityStateDTO finishedCard(const domain::CIRun& run, qv::Timestamp at) {
  auto finished = LiveActivityStateDTO::fromBuild(run.status, run.finishedAt.value_or(at), std::nullopt);
  return finished ? std::move(*finished) : endedWithoutOutcome(at);
}

domain::DomainEvent buildEvent(domain::CIStatus status, std::string providerStatus, domain::CIRunAddress address,
                               const domain::CIAccountID& account, const domain::CIPipelineID& pipeline,
                               std::string name, qv::Timestamp at) {
  return domain::DomainEvent{domain::EventID{qv::Uuid::random()},
                             domain::EventKindCase::buildFinished{status, std::move(providerStatus), std::move(address)},
                             at, domain::EventSubjectCase::pipeline{account.rawValue, pipeline.rawValue},
                             std::move(name)};
}

void logAnnouncementDelay(const domain::CIRun& run, qv::Timestamp announcedAt) {
  const auto delay = BuildWatchService::announcementDelay(run, announcedAt);
  if (!delay) {
    buildsLog().notice("build outcome announced, the provider gave no finish time");
    return;
  }
  buildsLog().notice("build outcome announced %{public}ld s after the provider finished the run",
                     {platform::publicValue(std::to_string(*delay))});
}

}  // namespace

std::size_t ProviderKeyHash::operator()(const ProviderKey& key) const noexcept {
  std::size_t seed = std::hash<qv::Uuid>{}(key.accountID);
  qv::hashCombine(seed, std::hash<std::string>{}(std::string(qv::rawValue(key.kind))));
  qv::hashCombine(seed, std::hash<std::string>{}(key.apiRoot.text().value_or("")));
  qv::hashCombine(seed, std::hash<std::string>{}(key.login));
  return seed;
}

KeptProviders::KeptProviders(std::unordered_map<domain::CIAccountID, std::shared_ptr<cicd::PipelineProvider>> providers,
                             std::shared_ptr<cicd::ProviderFactory> fallback)
    : providers_(std::move(providers)), fallback_(std::move(fallback)) {}

std::shared_ptr<cicd::PipelineProvider> KeptProviders::makeProvider(const domain::CIAccount& account) {
  if (auto kept = providers_.find(account.id); kept != providers_.end()) return kept->second;
  return fallback_->makeProvider(account);
}

std::shared_ptr<cicd::CodeReviewProvider> KeptProviders::makeReviewProvider(const domain::CIAccount&) {
  return nullptr;
}

struct BuildWatchService::CardCycle {
  // Cards that got a state after a notice in this cycle.
  std::unordered_set<qv::Uuid> updated;
  // Cards whose pipeline has a queued or running run in this cycle.
  std::unordered_set<qv::Uuid> inProgress;
};

std::shared_ptr<BuildWatchService> BuildWatchService::make(const concurrency::Executor& executor, Parts parts) {
  return concurrency::makeActor<BuildWatchService>(executor, std::move(parts));
}

BuildWatchService::BuildWatchService(concurrency::Badge<BuildWatchService>, const concurrency::Executor& executor,
                                     Parts parts)
    : Actor(executor), parts_(std::move(parts)) {}

BuildWatchService::~BuildWatchService() {
  if (pump_) pump_->cancel();
}

Async<BuildWatchService::TrustResult> BuildWatchService::trust(contracts::TrustBuildAccountRequest request) {
  return onStrand(&BuildWatchService::trustOnStrand, std::move(request));
}

Async<BuildWatchStateDTO> BuildWatchService::forget(qv::Uuid account) {
  return onStrand(&BuildWatchService::forgetOnStrand, account);
}

Async<BuildWatchStateDTO> BuildWatchService::state() { return onStrand(&BuildWatchService::stateOnStrand); }

Async<void> BuildWatchService::start() { return onStrand(&BuildWatchService::startOnStrand); }

void BuildWatchService::stop() { enqueueOnStrand(&BuildWatchService::stopOnStrand); }

Async<std::vector<cicd::BuildNotice>> BuildWatchService::poll() { return onStrand(&BuildWatchService::pollOnStrand); }

std::string BuildWatchService::subjectName(const cicd::BuildNotice& notice) {
  if (notice.run.branch.empty()) return notice.watched.pipelineName;
  return notice.watched.pipelineName + std::string(separator) + notice.run.branch;
}

std::string BuildWatchService::subjectName(const cicd::OnceNotice& notice) {
  if (notice.job) return notice.job->name;
  auto name = notice.watch.pipelineName + " #" + std::to_string(notice.run.number);
  if (!notice.run.branch.empty()) name += std::string(separator) + notice.run.branch;
  return name;
}

std::optional<std::int64_t> BuildWatchService::announcementDelay(const domain::CIRun& run, qv::Timestamp announcedAt) {
  if (!run.finishedAt) return std::nullopt;
  const double seconds = std::chrono::duration<double>(announcedAt - *run.finishedAt).count();
  if (!(seconds > 0)) return 0;
  return std::llround(seconds);
}

Async<void> BuildWatchService::ensureLoaded() {
  if (loaded_) co_return;
  // One load however many operations reach it at once: a second load could drop what the first one's
  // caller changed meanwhile.
  auto turn = co_await loading_.take();
  if (loaded_) co_return;
  auto storage = parts_.storage;
  trusted_ = co_await storage->load();
  loaded_ = true;
}

Async<BuildWatchService::TrustResult> BuildWatchService::trustOnStrand(contracts::TrustBuildAccountRequest request) {
  auto turn = co_await changes_.take();
  const auto kind = qv::fromRaw<domain::CIProviderKind>(request.kind);
  if (!kind) co_return std::unexpected(BuildWatchFailure::unknownProvider);
  // Without a host an address names no server a provider could be reached at.
  const auto root = domain::Url::parse(request.apiRoot);
  if (!root || root->scheme() != "https" || !root->host()) co_return std::unexpected(BuildWatchFailure::malformedAPIRoot);
  if (request.token.empty()) co_return std::unexpected(BuildWatchFailure::emptyToken);
  co_await ensureLoaded();

  const domain::CIAccountID account{request.accountID};
  auto tokens = parts_.tokens;
  // Kept to be put back should the accounts file refuse the change.
  auto before = co_await tokens->token(account);
  std::optional<qv::SecretBytes> previous;
  if (before) previous = std::move(*before);
  auto saved = co_await tokens->save(qv::SecretBytes::fromText(request.token), account, false);
  if (!saved) {
    buildsLog().error("the secret store refused the build token");
    co_return std::unexpected(BuildWatchFailure::keychainFailure);
  }

  auto listed = trusted_;
  std::erase_if(trusted_, [&request](const auto& each) { return each.accountID == request.accountID; });
  trusted_.push_back(TrustedBuildAccount{request.accountID, *kind, *root, request.login.value_or(""), parts_.now()});
  auto storage = parts_.storage;
  auto copy = trusted_;
  const bool written = co_await storage->save(std::move(copy));
  if (!written) {
    trusted_ = std::move(listed);
    co_await restoreToken(account, std::move(previous));
    buildsLog().error("the build accounts file was not written: the entrust was undone");
    co_return std::unexpected(BuildWatchFailure::ioFailure);
  }

  std::vector<cicd::WatchedPipeline> pipelines;
  for (const auto& sent : request.watched) {
    cicd::WatchedPipeline entry{account,
                                domain::CIProjectID{sent.projectID},
                                domain::CIPipelineID{sent.pipelineID},
                                sent.pipelineName,
                                sent.projectName,
                                std::nullopt,
                                std::nullopt,
                                sent.untilFinished};
    if (sent.lastStatus) {
      if (auto status = qv::fromRaw<domain::CIStatus>(*sent.lastStatus)) {
        entry.lastNotifiedStatus = *status;
        entry.lastNotifiedRunID = domain::CIRunID{sent.lastRunID.value_or("")};
      }
    }
    const auto id = entry.id();
    const bool untilFinished = entry.untilFinished == true;
    // An until-finished watch sent again after it concluded is not revived.
    if (untilFinished && entry.lastNotifiedRunID) {
      auto ended = concluded_.find(id);
      if (ended != concluded_.end() && ended->second.contains(*entry.lastNotifiedRunID)) continue;
      startedWith_.try_emplace(id, *entry.lastNotifiedRunID);
    }
    pipelines.push_back(std::move(entry));
  }
  auto watchlist = parts_.watchlist;
  (void)co_await watchlist->replaceEntries(account, std::move(pipelines));

  std::vector<cicd::WatchedRun> watches;
  for (const auto& sent : request.once.value_or(std::vector<contracts::WatchedRunDTO>{})) {
    std::optional<domain::CIJobID> job;
    if (sent.jobID) job = domain::CIJobID{*sent.jobID};
    watches.push_back(cicd::WatchedRun{account, domain::CIProjectID{sent.projectID}, domain::CIPipelineID{sent.pipelineID},
                                       domain::CIRunID{sent.runID}, sent.runNumber, sent.pipelineName, sent.branch,
                                       std::move(job), sent.jobName, sent.watchedAt, sent.followedUntil(), std::nullopt});
  }
  auto runs = parts_.runs;
  const auto at = parts_.now();
  (void)co_await runs->replaceEntries(account, std::move(watches), at);
  co_return co_await stateOnStrand();
}

Async<void> BuildWatchService::restoreToken(domain::CIAccountID account, std::optional<qv::SecretBytes> previous) {
  auto tokens = parts_.tokens;
  if (previous) {
    auto putBack = co_await tokens->save(std::move(*previous), account, false);
    if (!putBack) buildsLog().error("the previous build token could not be put back");
    co_return;
  }
  (void)co_await tokens->remove(account);
}

Async<BuildWatchStateDTO> BuildWatchService::forgetOnStrand(qv::Uuid account) {
  auto turn = co_await changes_.take();
  co_await ensureLoaded();
  std::erase_if(trusted_, [&account](const auto& each) { return each.accountID == account; });
  auto storage = parts_.storage;
  auto copy = trusted_;
  (void)co_await storage->save(std::move(copy));
  const domain::CIAccountID id{account};
  auto watchlist = parts_.watchlist;
  (void)co_await watchlist->removeAccount(id);
  auto runs = parts_.runs;
  (void)co_await runs->removeAccount(id);
  auto tokens = parts_.tokens;
  (void)co_await tokens->remove(id);
  co_return co_await stateOnStrand();
}

Async<BuildWatchStateDTO> BuildWatchService::stateOnStrand() {
  co_await ensureLoaded();
  BuildWatchStateDTO state;
  state.lastPolledAt = lastPolledAt_;
  std::vector<std::string> concluded;
  // Read from a copy: an entrust may change the list while the run watchlist is asked.
  const auto accounts = trusted_;
  auto runs = parts_.runs;
  for (const auto& each : accounts) {
    state.accountIDs.push_back(each.accountID);
    auto ids = co_await runs->concludedIDs(domain::CIAccountID{each.accountID});
    std::ranges::move(ids, std::back_inserter(concluded));
  }
  state.concludedOnce = std::move(concluded);
  co_return state;
}

Async<void> BuildWatchService::startOnStrand() {
  if (pump_) co_return;
  co_await ensureLoaded();
  if (pump_) co_return;
  std::weak_ptr<BuildWatchService> weak = shared_from_this();
  auto body = [weak, period = parts_.period](concurrency::CancelToken token) { return pump(weak, period, token); };
  pump_ = concurrency::spawn(generalExecutor(), std::move(body));
}

void BuildWatchService::stopOnStrand() {
  if (!pump_) return;
  pump_->cancel();
  pump_.reset();
}

Async<void> BuildWatchService::pump(std::weak_ptr<BuildWatchService> weak, std::chrono::steady_clock::duration period,
                                    concurrency::CancelToken token) {
  for (;;) {
    if (token.stop_requested()) co_return;
    {
      auto self = weak.lock();
      if (!self) co_return;
      (void)co_await self->poll();
    }
    const bool slept = co_await concurrency::sleepFor(period, token);
    if (!slept) co_return;
  }
}

std::shared_ptr<KeptProviders> BuildWatchService::keptProviders() {
  decltype(providers_) cache;
  std::unordered_map<domain::CIAccountID, std::shared_ptr<cicd::PipelineProvider>> kept;
  for (const auto& each : trusted_) {
    ProviderKey key{each.accountID, each.kind, each.apiRoot, each.login};
    auto provider = providers_.contains(key) ? providers_.at(key) : parts_.factory->makeProvider(each.account());
    kept.insert_or_assign(domain::CIAccountID{each.accountID}, provider);
    cache.insert_or_assign(std::move(key), std::move(provider));
  }
  providers_ = std::move(cache);
  return std::make_shared<KeptProviders>(std::move(kept), parts_.factory);
}

Async<std::vector<cicd::BuildNotice>> BuildWatchService::pollOnStrand() {
  co_await ensureLoaded();
  if (trusted_.empty()) co_return std::vector<cicd::BuildNotice>{};
  std::vector<domain::CIAccount> accounts;
  for (const auto& each : trusted_) accounts.push_back(each.account());
  auto factory = keptProviders();

  using AccountIDs = std::unordered_set<domain::CIAccountID>;
  const cicd::BuildWatcher watcher{
      parts_.watchlist,
      factory,
      [accounts]() -> Async<std::optional<std::vector<domain::CIAccount>>> { co_return accounts; },
      []() -> Async<AccountIDs> { co_return AccountIDs{}; },
      parts_.runs,
      []() -> Async<AccountIDs> { co_return AccountIDs{}; },
      parts_.now};
  const auto inspection = co_await watcher.inspect();
  lastPolledAt_ = parts_.now();

  auto publish = parts_.publish;
  for (const auto& notice : inspection.once) {
    const auto at = parts_.now();
    auto event = buildEvent(notice.status(), notice.providerStatus(), notice.address(), notice.watch.accountID,
                            notice.watch.pipelineID, subjectName(notice), at);
    co_await publish(std::move(event));
    logAnnouncementDelay(notice.run, at);
  }
  if (!inspection.concludedOnce.empty())
    buildsLog().notice("one-shot build watches concluded: %{public}ld",
                       {platform::publicValue(std::to_string(inspection.concludedOnce.size()))});

  CardCycle cycle;
  for (const auto& notice : inspection.notices) {
    const auto at = parts_.now();
    auto event = buildEvent(notice.run.status, notice.run.providerStatus, notice.run.address(), notice.watched.accountID,
                            notice.watched.pipelineID, subjectName(notice), at);
    co_await publish(std::move(event));
    logAnnouncementDelay(notice.run, at);
    co_await cardAfterNotice(cycle, notice, inspection, at);
  }
  co_await refreshCards(cycle, inspection);

  auto watchlist = parts_.watchlist;
  auto read = co_await watchlist->all();
  const auto remaining = read ? std::move(*read) : std::vector<cicd::WatchedPipeline>{};
  std::vector<cicd::WatchedPipeline> ended;
  for (const auto& each : remaining)
    if (each.untilFinished == true && inspection.answered.contains(each.id()) && !inspection.runningFor(each))
      ended.push_back(each);
  co_await endCards(cycle, inspection, remaining, ended);

  std::set<std::string> endedIDs;
  for (const auto& each : ended) {
    const auto id = each.id();
    auto& runs = concluded_[id];
    if (each.lastNotifiedRunID) runs.insert(*each.lastNotifiedRunID);
    if (auto started = startedWith_.find(id); started != startedWith_.end()) {
      runs.insert(started->second);
      startedWith_.erase(started);
    }
    endedIDs.insert(id);
  }
  (void)co_await watchlist->removeIDs(std::move(endedIDs));
  co_return inspection.notices;
}

Async<void> BuildWatchService::cardAfterNotice(CardCycle& cycle, const cicd::BuildNotice& notice,
                                               const cicd::BuildInspection& inspection, qv::Timestamp at) {
  const auto subject = cardSubject(notice.watched);
  auto next = inspection.runningFor(notice.watched);
  LiveActivityStateDTO state;
  if (next) {
    // The card goes on with the newer run.
    state = runningCard(*next);
    refreshedAt_.insert_or_assign(subject, at);
  } else {
    state = finishedCard(notice.run, at);
    refreshedAt_.erase(subject);
  }
  cycle.updated.insert(subject);
  co_await sendCard(std::move(state), subject, at);
}

Async<void> BuildWatchService::refreshCards(CardCycle& cycle, const cicd::BuildInspection& inspection) {
  auto watchlist = parts_.watchlist;
  auto read = co_await watchlist->all();
  if (!read) co_return;
  for (const auto& each : *read) {
    auto run = inspection.runningFor(each);
    if (!run) continue;
    const auto subject = cardSubject(each);
    cycle.inProgress.insert(subject);
    if (cycle.updated.contains(subject)) continue;
    const auto at = parts_.now();
    auto seen = refreshedAt_.find(subject);
    if (seen == refreshedAt_.end()) {
      refreshedAt_.emplace(subject, at);
      continue;
    }
    if (at - seen->second < cardRefreshInterval) continue;
    co_await sendCard(runningCard(*run), subject, at);
    refreshedAt_.insert_or_assign(subject, at);
  }
}

Async<void> BuildWatchService::endCards(CardCycle& cycle, const cicd::BuildInspection& inspection,
                                        const std::vector<cicd::WatchedPipeline>& remaining,
                                        const std::vector<cicd::WatchedPipeline>& concluded) {
  std::int64_t ended = 0;
  for (const auto& each : remaining) {
    const auto id = each.id();
    const auto subject = cardSubject(each);
    if (!inspection.answered.contains(id) || inspection.runningFor(each) || cycle.updated.contains(subject)) continue;
    const bool concludedNow = std::ranges::any_of(concluded, [&id](const auto& watch) { return watch.id() == id; });
    if (!refreshedAt_.contains(subject) && !concludedNow) continue;
    const auto at = parts_.now();
    co_await sendCard(endedWithoutOutcome(at), subject, at);
    ++ended;
  }
  if (ended > 0)
    buildsLog().notice("build cards ended without an outcome: %{public}ld", {platform::publicValue(std::to_string(ended))});
  std::erase_if(refreshedAt_, [&cycle](const auto& entry) { return !cycle.inProgress.contains(entry.first); });
}

Async<void> BuildWatchService::sendCard(LiveActivityStateDTO state, qv::Uuid subject, qv::Timestamp at) {
  auto send = parts_.activities;
  if (!send) co_return;
  co_await send(std::move(state), subject, at);
}

}  // namespace qv::agent
