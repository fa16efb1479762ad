// Reach through rendezvous nodes in the composition and the running agent. `Reachability` is built with
// the composition: the owner's node list ("rendezvous.json"), the node directory, the push path through
// the nodes, the relay ports that name a relayed connection's path and the nodes as the owner's views see
// them. `OutsideReach` is what the start sequence builds once the TLS identity exists: the presence fleet,
// the candidates, the relay splice bridge and both responders, the sleep announcer, the signal inbox, the
// network change watch and the rendezvous announcer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/TaskHandle.h"
#include "ServiceManifest/NodePoint.h"
#include "SecurityKit/WallClock.h"
#include "ServiceManifest/ServiceManifest.h"
#include "TransportKit/paths/HolePuncher.h"
#include "domain/Identifiers.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}
namespace qv::rendezvous {
struct NodeSpeed;
}
namespace qv::security {
class SecurityAuditLog;
}
namespace qv::notifications {
class PushSending;
}
namespace qv::rendezvous {
class NetworkSignalingTransport;
class RendezvousPresenceFleet;
struct PushRequest;
}  // namespace qv::rendezvous
namespace qv::agent {
class AgentCandidates;
class AgentLiveOps;
class DirectResponder;
class NetworkChangeWatch;
class NodeDirectory;
class RelayResponder;
class RelaySpliceBridge;
class RendezvousAnnouncer;
class RendezvousDirectory;
class SignalInbox;
class SleepAnnouncer;
struct AgentStorageLayout;
}  // namespace qv::agent

namespace qv::app {

struct AgentComposition;
struct FleetNodes;
class RendezvousEndpointsPort;
class RendezvousNodesPort;

// The route pushes take: while the publisher's push gateway is suspended, around the publisher's nodes.
struct PushGatewayRoute {
  bool suspended = false;
  std::set<manifest::NodePoint> publisherPoints;
  // False only on a suspended route, for an endpoint at a publisher point's host and port.
  bool allows(const domain::RendezvousEndpoint& endpoint) const;
  friend bool operator==(const PushGatewayRoute&, const PushGatewayRoute&) = default;
};

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  // The owner's list starts as the contour's default nodes until one was saved.
  static std::shared_ptr<Reachability> compose(const agent::AgentStorageLayout& layout,
                                               std::shared_ptr<security::SecurityAuditLog> auditLog,
                                               std::shared_ptr<concurrency::BlockingIOExecutor> storageWork,
                                               std::shared_ptr<agent::AgentLiveOps> liveOps,
                                               std::vector<domain::RendezvousEndpoint> contourNodes);

  Reachability(std::shared_ptr<agent::RendezvousDirectory> directory, std::shared_ptr<agent::NodeDirectory> nodes,
               std::vector<domain::RendezvousEndpoint> contourNodes,
               std::shared_ptr<concurrency::BlockingIOExecutor> storageWork,
               std::shared_ptr<agent::AgentLiveOps> liveOps);

  const std::shared_ptr<agent::RendezvousDirectory>& directory() const { return directory_; }
  const std::shared_ptr<agent::NodeDirectory>& nodes() const { return nodes_; }
  const std::shared_ptr<concurrency::BlockingIOExecutor>& storageWork() const { return storageWork_; }

  // The owner's list as devices are given it (the Welcome, pairing invitations); empty when unreadable.
  concurrency::Async<domain::RendezvousEndpoints> endpoints();
  std::shared_ptr<RendezvousEndpointsPort> endpointsPort();
  // The nodes for the agent model's views.
  std::shared_ptr<RendezvousNodesPort> nodesPort();
  // The push sender of the notification service: pushes go out through the fleet's nodes.
  std::shared_ptr<notifications::PushSending> pushSender(security::WallClock clock);
  // False while there is no fleet.
  concurrency::Async<bool> forwardPush(rendezvous::PushRequest push);
  concurrency::Async<PushGatewayRoute> pushGatewayRoute();
  // The loopback ports of the live relay splices.
  concurrency::Async<std::set<std::uint16_t>> relayPorts();
  // The catalogue of the manifest applied to the owner's list; true when the list changed.
  concurrency::Async<bool> refreshNodes(std::optional<manifest::ServiceManifest> manifest, bool suspended);
  // The same with the manifest live ops hold now and whether they suspend the catalogue.
  concurrency::Async<bool> applyManifest();
  // The contour's default nodes and the catalogue nodes the list adopted.
  concurrency::Async<std::set<manifest::NodePoint>> publisherPoints();
  // None while no presence fleet runs.
  concurrency::Async<std::optional<std::vector<domain::RendezvousEndpoint>>> liveEndpoints();
  concurrency::Async<std::optional<FleetNodes>> fleetNodes();
  // Each node's handshake and best ping over a transport of the check's own, fastest first.
  concurrency::Async<std::vector<rendezvous::NodeSpeed>> measureSpeeds(std::vector<domain::RendezvousEndpoint> endpoints);
  const std::shared_ptr<agent::AgentLiveOps>& liveOps() const { return liveOps_; }

  // The presence fleet once outside reach started; none before and after.
  std::shared_ptr<rendezvous::RendezvousPresenceFleet> fleet();
  // The deployment's own nodes, which the publisher runs.
  const std::vector<domain::RendezvousEndpoint>& contourNodes() const { return contourNodes_; }

  // Whether the listener's loopback peer at this port is a relay splice; never waits.
  bool isRelayPort(std::uint16_t port);

  void attach(std::shared_ptr<rendezvous::RendezvousPresenceFleet> fleet, std::shared_ptr<agent::RelayResponder> relay,
              std::shared_ptr<agent::RelaySpliceBridge> bridge);

 private:
  std::shared_ptr<agent::RendezvousDirectory> directory_;
  std::shared_ptr<agent::NodeDirectory> nodes_;
  std::vector<domain::RendezvousEndpoint> contourNodes_;
  std::shared_ptr<concurrency::BlockingIOExecutor> storageWork_;
  std::shared_ptr<agent::AgentLiveOps> liveOps_;
  std::mutex mutex_;
  std::weak_ptr<rendezvous::RendezvousPresenceFleet> fleet_;  // under mutex_
  std::weak_ptr<agent::RelayResponder> relay_;                // under mutex_
  std::weak_ptr<agent::RelaySpliceBridge> bridge_;            // under mutex_
};

class OutsideReach : public std::enable_shared_from_this<OutsideReach> {
 public:
  struct Inputs {
    concurrency::Executor executor;
    const AgentComposition& composition;
    domain::DeviceID device;
    // The published listener's port; none while it is not published.
    std::function<concurrency::Async<std::optional<std::uint16_t>>()> listenerPort;
    // The published listener's port and send hook, for hole punching.
    std::function<concurrency::Async<std::optional<transport::PunchSource>>()> listener;
    // The network changed: the agent publishes again.
    std::function<concurrency::Async<void>()> networkChanged;
    // The computer is fully awake after a sleep the nodes heard of: the agent publishes again.
    std::function<concurrency::Async<void>()> fullyAwake;
  };

  // The fleet (following the owner's list), the candidates, the relay and direct responders and the
  // signal inbox, started at once.
  static concurrency::Async<std::shared_ptr<OutsideReach>> start(Inputs inputs);

  // Measures the external address through the port the listener should take; none: any port.
  concurrency::Async<std::optional<std::uint16_t>> measure();
  // Once the listener is published: presence with the candidates, then network-change watching.
  concurrency::Async<void> afterPublish();
  // Presence on every node with the candidates gathered now, replacing what the nodes hold.
  concurrency::Async<void> startPresence();
  // Presence withdrawn and every signalling session dropped, before the agent publishes again.
  concurrency::Async<void> withdrawPresence();
  // Holds logind's sleeps while the nodes hear of them; none before start() or after stop().
  std::shared_ptr<agent::SleepAnnouncer> sleepAnnouncer() const;
  // Devices hear of each committed change of the owner's list.
  void startAnnouncer();
  // The network as it is now counts as the one published on.
  concurrency::Async<void> rebaseline();
  // Inbox and watch stopped, every splice closed, the announcer and the fleet stopped; returns once no
  // signalling thread can reach the event loop any more.
  concurrency::Async<void> stop();

  explicit OutsideReach(Inputs inputs);
  ~OutsideReach();

 private:
  Inputs inputs_;
  std::shared_ptr<Reachability> reachability_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
  std::shared_ptr<rendezvous::NetworkSignalingTransport> transport_;
  std::shared_ptr<rendezvous::RendezvousPresenceFleet> fleet_;
  std::shared_ptr<agent::AgentCandidates> candidates_;
  std::shared_ptr<agent::RelaySpliceBridge> bridge_;
  std::shared_ptr<agent::RelayResponder> relay_;
  std::shared_ptr<agent::DirectResponder> direct_;
  std::shared_ptr<agent::SleepAnnouncer> sleep_;
  std::shared_ptr<agent::SignalInbox> inbox_;
  std::shared_ptr<agent::NetworkChangeWatch> watch_;
  std::unique_ptr<agent::RendezvousAnnouncer> announcer_;
  std::optional<concurrency::TaskHandle> listFollower_;
};

}  // namespace qv::app
