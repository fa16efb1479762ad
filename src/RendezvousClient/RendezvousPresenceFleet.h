// The agent's presence on every configured node that serves signalling at once: one client per node,
// following the configured list, their signals merged into one stream, sleep, wake and disconnection
// handed on to every client, and pushes sent through the first node that takes them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "RendezvousClient/PeerSignalSource.h"
#include "RendezvousClient/RendezvousClient.h"

namespace qv::rendezvous {

class RendezvousPresenceFleet final : public concurrency::Actor,
                                      public PeerSignalSource,
                                      public std::enable_shared_from_this<RendezvousPresenceFleet> {
 public:
  // Called on the fleet's executor; must be callable from any thread.
  using Log = std::function<void(std::string)>;
  using EndpointFilter = std::function<bool(const domain::RendezvousEndpoint&)>;
  // Signals waiting for the reader beyond this many push out the oldest: a node flooding deliveries
  // cannot grow memory, and a signal that waited this long is stale anyway.
  static constexpr std::int64_t waitingSignals = 64;

  // `clientTiming` is what every node's client is built with.
  static std::shared_ptr<RendezvousPresenceFleet> make(const concurrency::Executor& executor,
                                                       domain::DeviceID device,
                                                       std::shared_ptr<security::DeviceIdentity> identity,
                                                       std::shared_ptr<SignalingTransport> transport, Log log,
                                                       RendezvousClient::Timing clientTiming = {});

  RendezvousPresenceFleet(concurrency::Badge<RendezvousPresenceFleet>, const concurrency::Executor& executor,
                          domain::DeviceID device, std::shared_ptr<security::DeviceIdentity> identity,
                          std::shared_ptr<SignalingTransport> transport, Log log,
                          RendezvousClient::Timing clientTiming);
  ~RendezvousPresenceFleet();

  // Nodes whose key (host, port, roles, fingerprint) left the list are withdrawn, new ones added; a node
  // whose name, region or alternates changed keeps its client.
  concurrency::Async<void> update(domain::RendezvousEndpoints endpoints);
  // The latest configured endpoint of every node, in list order.
  concurrency::Async<std::vector<domain::RendezvousEndpoint>> nodeEndpoints();
  // The endpoint each connected client was built with, in list order.
  concurrency::Async<std::vector<domain::RendezvousEndpoint>> connectedEndpoints();
  concurrency::Async<std::vector<std::pair<domain::RendezvousEndpoint, NodeBuild>>> nodeBuilds();
  concurrency::Async<void> startPresence(RendezvousClient::CandidateProvider candidates);
  concurrency::Async<void> stopPresence();
  // How many nodes accepted an asleep registration; waking answers 0.
  concurrency::Async<std::int64_t> setAsleep(bool asleep);
  // Nodes, presence loops and the signal stream stay; each loop connects again at its next cycle.
  concurrency::Async<void> disconnectAll();
  // Empties the fleet; a later update fills it again. The signal stream stays.
  concurrency::Async<void> stop();
  // The first non-empty list a node's hello taught, in list order.
  concurrency::Async<std::vector<SignalingReflectEndpoint>> reflectionEndpoints();
  // Every node's signals; ends only with the fleet. One consumer.
  concurrency::AsyncStream<IncomingSignal>& incomingSignals() { return *inbound_; }
  concurrency::AsyncStream<IncomingSignal>& signals() override { return *inbound_; }
  // Push-serving nodes first, then the other nodes; true at the first that accepts.
  concurrency::Async<bool> forwardPush(PushRequest push);
  // The same, skipping every node whose endpoint `keep` refuses.
  concurrency::Async<bool> forwardPush(PushRequest push, EndpointFilter keep);

 private:
  struct NodeKey {
    std::string host;
    std::uint16_t port = 0;
    qv::EnumSet<domain::RendezvousRole> roles;
    std::optional<qv::Bytes> keyFingerprint;
    static NodeKey of(const domain::RendezvousEndpoint& endpoint);
    friend bool operator==(const NodeKey&, const NodeKey&) = default;
  };
  struct Node {
    NodeKey key;
    domain::RendezvousEndpoint endpoint;
    std::shared_ptr<RendezvousClient> client;
    concurrency::TaskHandle pump;
  };

  concurrency::Async<void> replaceList(domain::RendezvousEndpoints endpoints);
  concurrency::Async<void> addNode(domain::RendezvousEndpoint endpoint, NodeKey key);
  concurrency::Async<void> withdraw(Node node);
  std::vector<domain::RendezvousEndpoint> storedEndpoints() const;
  concurrency::Async<std::vector<domain::RendezvousEndpoint>> clientEndpoints();
  concurrency::Async<std::vector<std::pair<domain::RendezvousEndpoint, NodeBuild>>> builds();
  concurrency::Async<void> presenceFor(RendezvousClient::CandidateProvider candidates);
  concurrency::Async<void> endPresence();
  concurrency::Async<std::int64_t> asleepAll(bool asleep);
  concurrency::Async<void> dropConnections();
  concurrency::Async<void> stopAll();
  concurrency::Async<std::vector<SignalingReflectEndpoint>> reflection();
  concurrency::Async<bool> pushThrough(PushRequest push, EndpointFilter keep);
  const Node* find(const NodeKey& key) const;
  std::vector<std::shared_ptr<RendezvousClient>> clientsInOrder() const;
  void say(const std::string& first, const domain::RendezvousEndpoint& endpoint, const std::string& last) const;

  domain::DeviceID device_;
  std::shared_ptr<security::DeviceIdentity> identity_;
  std::shared_ptr<SignalingTransport> transport_;
  Log log_;
  RendezvousClient::Timing clientTiming_;
  std::vector<NodeKey> order_;
  // In the order the nodes were added.
  std::vector<Node> nodes_;
  std::optional<RendezvousClient::CandidateProvider> candidates_;
  bool isAsleep_ = false;
  std::optional<concurrency::AsyncStream<IncomingSignal>> inbound_;
  std::optional<concurrency::AsyncStream<IncomingSignal>::Continuation> inboundContinuation_;
};

}  // namespace qv::rendezvous
