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

namespace qv::app {

using concurrency::Async;

namespace {

constexpr std::int64_t speedCheckJobs = 4;

}  // namespace

SettingsParts composeSettings(const AgentRuntime& runtime, std::shared_ptr<AgentModel> model,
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
  parts.diagnostics = composition.diagnostics;
  parts.accessJournalLocation = composition.accessJournalLocation;
  parts.diagnosticsLocation = composition.diagnosticsLocation;
  parts.checkForUpdates = [liveOps = composition.liveOps, updates]() -> Async<void> {
    co_await UpdateWiring::refreshManifest(liveOps, updates, true);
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
