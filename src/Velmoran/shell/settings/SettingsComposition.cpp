// Building the settings' parts from the running agent.
#include "Velmoran/shell/settings/SettingsComposition.h"

#include "AgentCore/liveops/AgentLiveOps.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "RendezvousClient/NetworkSignalingTransport.h"
#include "Velmoran/app/AIToolsOwner.h"
#include "Velmoran/app/AgentRuntime.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/app/UpdateWiring.h"
#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/ServersSettingsModel.h"
#include "Velmoran/model/TerminalHandoffs.h"

namespace qv::app {

using concurrency::Async;

namespace {

constexpr std::int64_t speedCheckJobs = 4;

// The Sessions section's hand-offs go through the model, which remembers a refused one.
class ModelTerminalHandoffs final : public TerminalHandoffs {
 public:
  explicit ModelTerminalHandoffs(std::weak_ptr<AgentModel> model) : model_(std::move(model)) {}
  Async<std::vector<ai::TerminalHandoffOption>> options() override {
    auto held = model_.lock();
    if (!held) co_return std::vector<ai::TerminalHandoffOption>{};
    co_return co_await held->handoffOptions();
  }
  Async<bool> continueInTerminal(domain::AISessionID session) override {
    auto held = model_.lock();
    if (!held) co_return false;
    co_return co_await held->continueInTerminal(session);
  }

 private:
  std::weak_ptr<AgentModel> model_;
};

}  // namespace

SettingsParts composeSettings(AgentRuntime& runtime, std::shared_ptr<AgentModel> model,
                              std::shared_ptr<AgentUpdateModel> updates) {
  const auto& composition = runtime.composition();
  const auto executor = model->generalExecutor();
  std::weak_ptr<AgentModel> weakModel = model;
  auto note = [weakModel](std::string text) -> Async<void> {
    if (auto held = weakModel.lock()) co_await held->note(std::move(text));
  };

  SettingsParts parts;
  parts.executor = executor;
  parts.model = model;
  parts.databases = model->databaseConnections();
  parts.aiTools = std::make_shared<AIToolsOwner>(composition.aiToolParts(), note);
  parts.updates = updates;
  parts.liveOps = composition.liveOps;
  parts.handoffs = std::make_shared<ModelTerminalHandoffs>(weakModel);
  parts.diagnostics = composition.diagnostics;
  parts.accessJournalLocation = composition.accessJournalLocation;
  parts.diagnosticsLocation = composition.diagnosticsLocation;
  // The runtime's own refresh, so the node directory and the model take the manifest as well.
  std::weak_ptr<AgentRuntime> weakRuntime = runtime.shared_from_this();
  parts.checkForUpdates = [weakRuntime]() -> Async<void> {
    auto held = weakRuntime.lock();
    if (held) co_await held->refreshManifest(true);
  };

  if (auto reachability = composition.reachability) {
    ServersSettingsModel::Parts servers;
    servers.directory = reachability->directory();
    servers.nodes = reachability->nodes();
    servers.liveOps = composition.liveOps;
    std::weak_ptr<Reachability> weakReach = reachability;
    servers.fleet = [weakReach]() -> std::shared_ptr<rendezvous::RendezvousPresenceFleet> {
      auto held = weakReach.lock();
      return held ? held->fleet() : nullptr;
    };
    // Speed checks open connections of their own, through a transport of their own.
    auto blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.speed-check", speedCheckJobs);
    auto transport = std::make_shared<rendezvous::NetworkSignalingTransport>(
        blocking, rendezvous::NetworkSignalingTransport::Options{});
    servers.measure = [transport](std::vector<domain::RendezvousEndpoint> endpoints) -> Async<std::vector<rendezvous::NodeSpeed>> {
      co_return co_await rendezvous::NodeSpeedCheck::measure(std::move(endpoints), *transport,
                                                             ServersSettingsModel::speedLimit);
    };
    for (const auto& node : reachability->contourNodes()) servers.publisherPoints.push_back(manifest::NodePoint::of(node));
    servers.note = note;
    servers.blocking = composition.storageWork;
    parts.servers = ServersSettingsModel::make(executor, std::move(servers));
  }
  return parts;
}

}  // namespace qv::app
