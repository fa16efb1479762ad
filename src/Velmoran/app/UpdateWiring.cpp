// Self-update wiring: parts built from the composition, the manifest refresh and the owner's commands.
#include "Velmoran/app/UpdateWiring.h"

#include "AIService/AISessions.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "AIService/AISessions.h"
#include "AgentCore/liveops/AgentLiveOps.h"
#include "AgentCore/updates/AgentInstallation.h"
#include "AgentCore/updates/BundleInstaller.h"
#include "AgentCore/updates/HttpArtifactFetcher.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/model/AgentModel.h"
#include "Velmoran/app/RegistryTerminalSessions.h"
#include "deployment/Contour.h"
#include "platform/system/SystemInfo.h"

namespace qv::app {

using concurrency::Async;

namespace UpdateWiring {

namespace {

// The kernel release's leading version ("6.1.0-18-amd64" gives 6.1.0); 0.0.0 when it cannot be read.
manifest::ProductVersion systemVersion() {
  const auto build = platform::LinuxSystemInfo().operatingSystem().build;
  if (build) {
    if (auto version = manifest::marketingVersion(*build)) return *version;
  }
  return manifest::ProductVersion{};
}

std::string failureText(const agent::UpdateFailure& failure) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Failure = std::decay_t<decltype(value)>;
        std::string text(Failure::caseName);
        if constexpr (requires { value.detail; }) text += ": " + value.detail;
        if constexpr (requires { value.count; }) text += fmt::format(": {} sessions would end", value.count);
        if constexpr (requires { value.limit; }) text += fmt::format(": over {} bytes", value.limit);
        if constexpr (std::is_same_v<Failure, agent::UpdateFailureCase::differentApp>) {
          text += ": " + value.found + " instead of " + value.expected;
        }
        if constexpr (std::is_same_v<Failure, agent::UpdateFailureCase::differentTeam>) {
          text += ": " + value.found.value_or("none") + " instead of " + value.expected.value_or("none");
        }
        if constexpr (std::is_same_v<Failure, agent::UpdateFailureCase::differentVersion>) {
          text += ": " + value.found.value_or("none") + " instead of " + value.expected.description();
        }
        return text;
      },
      failure);
}

}  // namespace

std::shared_ptr<AgentUpdateModel> makeModel(const concurrency::Executor& executor, const AgentComposition& composition,
                                            std::vector<std::string> arguments,
                                            std::function<Async<void>()> prepareToQuit,
                                            std::function<void()> terminate) {
  const auto& deployment = deployment::deployment(deployment::currentContour());
  agent::BundleInstaller::Parts installer;
  installer.installation = agent::AgentInstallation::running();
  installer.workspace = composition.updatesDirectory;
  installer.identity.updateKeys = deployment.updateKeys;
  installer.blocking = composition.storageWork;
  installer.arguments = std::move(arguments);

  agent::AgentUpdates::Parts parts;
  parts.build = composition.liveOps ? composition.liveOps->build() : std::nullopt;
  parts.system = systemVersion();
  parts.artifacts = std::make_shared<agent::HttpArtifactFetcher>(
      composition.updatesDirectory, agent::HttpArtifactFetcher::standardSizeLimit, composition.storageWork);
  parts.installer = std::make_shared<agent::BundleInstaller>(std::move(installer));
  auto terminals = std::make_shared<RegistryTerminalSessions>(composition.terminals);
  // The running terminals and the AI sessions a restart would end.
  auto atRisk = [terminals, ai = composition.aiSessions]() -> Async<std::int64_t> {
    auto count = co_await terminals->liveCount();
    if (ai) count += co_await ai->sessionsAtRisk();
    co_return count;
  };
  parts.activeSessions = atRisk;
  parts.blocking = composition.storageWork;
  auto updates = agent::AgentUpdates::make(executor, std::move(parts));

  AgentUpdateModel::Parts model;
  model.updates = std::move(updates);
  if (composition.liveOps && composition.liveOps->build()) model.version = composition.liveOps->build()->version;
  model.sessions = atRisk;
  model.prepareToQuit = std::move(prepareToQuit);
  model.terminate = std::move(terminate);
  return AgentUpdateModel::make(executor, std::move(model));
}

Async<void> refreshManifest(std::shared_ptr<agent::AgentLiveOps> liveOps, ManifestFollowers followers, bool force) {
  if (!liveOps) co_return;
  co_await liveOps->refreshAnnouncements();
  (void)co_await liveOps->refreshManifest(force);
  if (followers.reachability) (void)co_await followers.reachability->applyManifest();
  if (followers.model) co_await followers.model->reloadRendezvousEndpoints();
  if (followers.updates) {
    // Bound first: g++ 12 destroys a temporary passed into an awaited call twice.
    auto manifest = liveOps->manifest();
    co_await followers.updates->refresh(std::move(manifest));
  }
}

std::string statusLine(const AgentUpdateStatus& status) {
  namespace Case = agent::UpdateStateCase;
  const std::string line = std::visit(
      [](const auto& state) -> std::string {
        using State = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<State, Case::unknown>) return "not checked";
        if constexpr (std::is_same_v<State, Case::upToDate>) return "up to date";
        if constexpr (std::is_same_v<State, Case::available>) return state.update.version.description() + " is offered";
        if constexpr (std::is_same_v<State, Case::downloading>) {
          return state.update.version.description() + " is downloading";
        }
        if constexpr (std::is_same_v<State, Case::ready>) {
          return state.update.update.version.description() + " is ready to install";
        }
        if constexpr (std::is_same_v<State, Case::installing>) {
          return state.update.update.version.description() + " is installing";
        }
        if constexpr (std::is_same_v<State, Case::installed>) {
          return state.update.version.description() + " is installed; restart to run it (update restart)";
        }
        if constexpr (std::is_same_v<State, Case::failed>) {
          std::string text = "failed";
          if (state.update) text += " for " + state.update->version.description();
          return text + ": " + failureText(state.failure);
        }
      },
      status.state);
  std::string text = "update: " + line;
  if (status.canRollBack) text += " (update rollback restores the previous version)";
  return text + "\n";
}

bool headlessCommand(const std::string& line, const concurrency::Executor& executor,
                     std::function<Async<void>(bool force)> refresh, std::shared_ptr<AgentUpdateModel> updates,
                     std::function<void(const std::string&)> print) {
  const bool check = line == "update";
  const bool install = line == "update install" || line == "update install --force";
  const bool restart = line == "update restart";
  const bool rollBack = line == "update rollback";
  if (!check && !install && !restart && !rollBack) return false;
  if (!updates) {
    print("update: updates are not available\n");
    return true;
  }
  const bool force = line.ends_with("--force");
  asio::co_spawn(
      executor,
      [refresh, updates, print, check, install, restart, force]() -> Async<void> {
        if (check && refresh) co_await refresh(true);
        if (install) {
          co_await updates->countSessions();
          co_await updates->install(force);
        }
        if (restart) {
          print("update: restarting into the installed version\n");
          co_await updates->relaunch();
        }
        if (!check && !install && !restart) {
          // The model leaves the state as it was after a rollback (the settings restart at once), so the
          // owner is told here what changed.
          const auto before = co_await updates->status();
          co_await updates->rollBack();
          const auto after = co_await updates->status();
          if (before.canRollBack && !after.canRollBack) {
            print("update: rolled back to the previous version; restart to run it (update restart)\n");
            co_return;
          }
        }
        auto status = co_await updates->status();
        print(statusLine(status));
      },
      asio::detached);
  return true;
}

}  // namespace UpdateWiring

}  // namespace qv::app
