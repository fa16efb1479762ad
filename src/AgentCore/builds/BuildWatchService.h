// The agent's build watching: the CI accounts devices entrusted to this computer with their tokens and
// watch lists, the state devices read back, and the polling that announces finished builds and keeps the
// watched pipelines' build cards current.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "AgentCore/builds/TrustedBuildAccounts.h"
#include "CICDKit/ProviderFactory.h"
#include "CICDKit/builds/BuildWatcher.h"
#include "Concurrency/Actor.h"
#include "Concurrency/OperationTurns.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/BuildWatchContracts.h"
#include "contracts/LiveActivityContracts.h"
#include "domain/DomainEvent.h"

namespace qv::agent {

// Why an entrust was refused; nothing was changed by it.
enum class BuildWatchFailure {
  unknownProvider,
  malformedAPIRoot,
  emptyToken,
  // The token store refused the token.
  keychainFailure,
  // The accounts file could not be written; the previous token and list were put back.
  ioFailure,
};

// What the poll cycle keeps a provider under: a change of any of these makes a new provider.
struct ProviderKey {
  qv::Uuid accountID;
  domain::CIProviderKind kind = domain::CIProviderKind::githubActions;
  domain::Url apiRoot;
  std::string login;
  friend bool operator==(const ProviderKey&, const ProviderKey&) = default;
};

struct ProviderKeyHash {
  std::size_t operator()(const ProviderKey& key) const noexcept;
};

// The providers one cycle uses: the kept provider of each trusted account, else a new one. It makes no
// review providers.
class KeptProviders final : public cicd::ProviderFactory {
 public:
  KeptProviders(std::unordered_map<domain::CIAccountID, std::shared_ptr<cicd::PipelineProvider>> providers,
                std::shared_ptr<cicd::ProviderFactory> fallback);
  std::shared_ptr<cicd::PipelineProvider> makeProvider(const domain::CIAccount& account) override;
  std::shared_ptr<cicd::CodeReviewProvider> makeReviewProvider(const domain::CIAccount& account) override;

 private:
  std::unordered_map<domain::CIAccountID, std::shared_ptr<cicd::PipelineProvider>> providers_;
  std::shared_ptr<cicd::ProviderFactory> fallback_;
};

// Operations run on the service's strand. Entrust and forget take turns, each to its end, so one that
// starts while another waits for the token store or a file cannot undo it; the state and the poll cycle
// may run between their waits. Cycles never overlap: the next starts a period after the end of the last.
class BuildWatchService final : public concurrency::Actor, public std::enable_shared_from_this<BuildWatchService> {
 public:
  // Hands a finished build's event to the notifications; never fails.
  using Publish = std::function<concurrency::Async<void>(domain::DomainEvent)>;
  // Sends a build card's state under its subject at the given time; a finished state ends the card.
  using CardSender = std::function<concurrency::Async<void>(contracts::LiveActivityStateDTO, qv::Uuid, qv::Timestamp)>;

  static constexpr std::chrono::seconds pollPeriod{30};
  // A card whose run stays queued or running is refreshed no more often than this.
  static constexpr std::chrono::seconds cardRefreshInterval{600};

  struct Parts {
    std::shared_ptr<BuildWatchStoring> storage;
    std::shared_ptr<cicd::CITokenStore> tokens;
    std::shared_ptr<cicd::BuildWatchlist> watchlist;
    std::shared_ptr<cicd::RunWatchlist> runs;
    std::shared_ptr<cicd::ProviderFactory> factory;
    // None: no build cards.
    CardSender activities;
    cicd::NowFunction now;
    Publish publish;
    // The pause between the end of one cycle and the start of the next.
    std::chrono::steady_clock::duration period = pollPeriod;
  };

  using TrustResult = std::expected<contracts::BuildWatchStateDTO, BuildWatchFailure>;

  static std::shared_ptr<BuildWatchService> make(const concurrency::Executor& executor, Parts parts);
  BuildWatchService(concurrency::Badge<BuildWatchService>, const concurrency::Executor& executor, Parts parts);
  ~BuildWatchService();

  // Entrusts or re-entrusts an account (moving it to the end) and replaces its watch lists.
  concurrency::Async<TrustResult> trust(contracts::TrustBuildAccountRequest request);
  // Never fails; an account this computer never held leaves the state as it was.
  concurrency::Async<contracts::BuildWatchStateDTO> forget(qv::Uuid account);
  concurrency::Async<contracts::BuildWatchStateDTO> state();
  // Starts polling unless it runs; the first cycle runs at once.
  concurrency::Async<void> start();
  void stop();
  // One poll cycle; gives the pipeline notices it announced.
  concurrency::Async<std::vector<cicd::BuildNotice>> poll();

  // The subject name of a pipeline notice and of a one-shot notice.
  static std::string subjectName(const cicd::BuildNotice& notice);
  static std::string subjectName(const cicd::OnceNotice& notice);
  // The whole seconds from a run's finish to its announcement, for the log; none without a finish time.
  static std::optional<std::int64_t> announcementDelay(const domain::CIRun& run, qv::Timestamp announcedAt);

 private:
  concurrency::Async<void> ensureLoaded();
  concurrency::Async<TrustResult> trustOnStrand(contracts::TrustBuildAccountRequest request);
  concurrency::Async<contracts::BuildWatchStateDTO> forgetOnStrand(qv::Uuid account);
  concurrency::Async<contracts::BuildWatchStateDTO> stateOnStrand();
  concurrency::Async<void> startOnStrand();
  void stopOnStrand();
  concurrency::Async<std::vector<cicd::BuildNotice>> pollOnStrand();
  // Rebuilds the provider cache from the trusted accounts.
  std::shared_ptr<KeptProviders> keptProviders();
  // Puts the account's token back as it was before an entrust.
  concurrency::Async<void> restoreToken(domain::CIAccountID account, std::optional<qv::SecretBytes> previous);

  // The build card steps of one cycle.
  struct CardCycle;
  concurrency::Async<void> cardAfterNotice(CardCycle& cycle, const cicd::BuildNotice& notice,
                                           const cicd::BuildInspection& inspection, qv::Timestamp at);
  concurrency::Async<void> refreshCards(CardCycle& cycle, const cicd::BuildInspection& inspection);
  concurrency::Async<void> endCards(CardCycle& cycle, const cicd::BuildInspection& inspection,
                                    const std::vector<cicd::WatchedPipeline>& remaining,
                                    const std::vector<cicd::WatchedPipeline>& concluded);
  concurrency::Async<void> sendCard(contracts::LiveActivityStateDTO state, qv::Uuid subject, qv::Timestamp at);

  static concurrency::Async<void> pump(std::weak_ptr<BuildWatchService> weak, std::chrono::steady_clock::duration period,
                                       concurrency::CancelToken token);

  Parts parts_;
  std::vector<TrustedBuildAccount> trusted_;
  bool loaded_ = false;
  std::unordered_map<ProviderKey, std::shared_ptr<cicd::PipelineProvider>, ProviderKeyHash> providers_;
  // Per card subject: when its running state was last sent, or its run first seen going.
  std::unordered_map<qv::Uuid, qv::Timestamp> refreshedAt_;
  std::optional<qv::Timestamp> lastPolledAt_;
  // Per watched-pipeline id: the runs of until-finished watches that concluded, for the life of the process.
  std::unordered_map<std::string, std::unordered_set<domain::CIRunID>> concluded_;
  // Per watched-pipeline id: the run an until-finished watch started from.
  std::unordered_map<std::string, domain::CIRunID> startedWith_;
  std::optional<concurrency::TaskHandle> pump_;
  concurrency::OperationTurns changes_;
  concurrency::OperationTurns loading_;
};

}  // namespace qv::agent
