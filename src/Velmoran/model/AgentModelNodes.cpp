// The agent model's view of the rendezvous nodes: the owner's list, the live nodes, their troubles,
// update advice for the owner's own nodes and speed checks.
#include <algorithm>

#include "Velmoran/model/AgentModel.h"

namespace qv::app {

using concurrency::Async;

Async<void> AgentModel::reloadRendezvousEndpoints() { return onStrand(&AgentModel::reloadRendezvousEndpointsOnStrand); }
Async<void> AgentModel::refreshNodes() { return onStrand(&AgentModel::refreshNodesOnStrand); }
Async<void> AgentModel::refreshNodeUpdates() { return onStrand(&AgentModel::refreshNodeUpdatesOnStrand); }
Async<void> AgentModel::checkNodeSpeeds() { return onStrand(&AgentModel::checkNodeSpeedsOnStrand); }

void AgentModel::judgeNodes() {
  auto& nodes = state_.nodes;
  // Before the first minute is over the fleet may still be connecting: silence says nothing yet.
  const bool judgesSilence = services_.clock->now() - launchedAt_ > nodeSilenceGrace;
  const auto manifest = services_.nodes ? services_.nodes->manifest() : std::nullopt;
  nodes.troubles = agent::NodeTrouble::list(nodes.endpoints, nodes.live, manifest, judgesSilence);
  nodes.troubleSummary = agent::NodeTrouble::summary(nodes.endpoints, nodes.troubles);
}

Async<void> AgentModel::reloadRendezvousEndpointsOnStrand() {
  if (!services_.nodes) co_return;
  auto nodes = services_.nodes;
  auto listed = co_await nodes->endpoints();
  if (listed) state_.nodes.endpoints = std::move(listed->entries);
  judgeNodes();
  publish();
}

Async<void> AgentModel::refreshNodesOnStrand() {
  if (!services_.nodes) co_return;
  auto nodes = services_.nodes;
  auto listed = co_await nodes->endpoints();
  if (listed) state_.nodes.endpoints = std::move(listed->entries);
  auto live = co_await nodes->liveEndpoints();
  state_.nodes.live = live ? std::move(*live) : std::vector<domain::RendezvousEndpoint>{};
  judgeNodes();
  publish();
  co_await refreshNodeUpdatesOnStrand();
}

Async<void> AgentModel::refreshNodeUpdatesOnStrand() {
  if (!services_.nodes) co_return;
  auto nodes = services_.nodes;
  auto fleet = co_await nodes->fleetNodes();
  if (!fleet) co_return;
  const auto points = co_await nodes->publisherPoints();
  state_.nodes.updates = agent::NodeUpdate::list(fleet->endpoints, fleet->builds, points,
                                                 std::string(rendezvous::CompanionNode::build));
  publish();
}

Async<void> AgentModel::checkNodeSpeedsOnStrand() {
  if (!services_.nodes || state_.nodes.checkingSpeed) co_return;
  std::vector<domain::RendezvousEndpoint> signalling;
  std::ranges::copy_if(state_.nodes.endpoints, std::back_inserter(signalling), [](const domain::RendezvousEndpoint& each) {
    return each.serves(domain::RendezvousRole::signaling);
  });
  if (signalling.empty()) co_return;
  state_.nodes.checkingSpeed = true;
  publish();
  auto nodes = services_.nodes;
  auto speeds = co_await nodes->measureSpeeds(std::move(signalling));
  state_.nodes.speeds = std::move(speeds);
  state_.nodes.checkingSpeed = false;
  publish();
}

}  // namespace qv::app
