// The build-watch parts of the composition: the entrusted accounts' file, the two watchlists' files and the
// CI tokens' service in the secret store. Nothing is read before the build-watch service first asks.
#include "AgentCore/builds/TrustedBuildAccounts.h"
#include "CICDKit/TokenStore.h"
#include "CICDKit/builds/BuildWatchlist.h"
#include "CICDKit/builds/RunWatchlist.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Diagnostics/DiagnosticLog.h"
#include "Velmoran/app/AgentCompositionSteps.h"

namespace qv::app {

void composeBuildWatching(const CompositionInputs& inputs, AgentComposition& c) {
  // A file that did not decode was moved aside; the owner finds it named in the diagnostics.
  auto setAside = [diagnostics = c.diagnostics](std::filesystem::path file) -> concurrency::Async<void> {
    using Event = diagnostics::DiagnosticEvent;
    std::string title = "A damaged build-watch file was set aside";
    std::vector<Event::Detail> details{Event::Detail{"file", file.filename().string(), false}};
    co_await diagnostics->record(Event::Level::warning, Event::Area::builds, std::move(title), std::move(details));
  };
  c.buildWatchStorage = std::make_shared<agent::FileBuildWatchStorage>(c.layout.buildWatch(), c.storageWork, setAside);
  c.buildWatchlist = cicd::BuildWatchlist::make(
      inputs.executor, std::make_shared<cicd::FileBuildWatchlistStorage>(c.layout.buildWatchlist(), c.storageWork, setAside));
  c.buildRunWatchlist = cicd::RunWatchlist::make(
      inputs.executor, std::make_shared<cicd::FileRunWatchlistStorage>(c.layout.buildRunWatchlist(), c.storageWork, setAside));
  c.buildTokens = std::make_shared<cicd::SecretTokenStore>(c.secrets, std::string(cicd::SecretTokenStore::agentService),
                                                           c.storageWork);
  c.buildPollPeriod = inputs.buildPollPeriod;
}

}  // namespace qv::app
