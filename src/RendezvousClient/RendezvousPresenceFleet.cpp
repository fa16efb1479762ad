// The presence fleet: its node table following the configured list, the pumps into the merged stream,
// the fan-outs to every client and the push walk.
#include "RendezvousClient/RendezvousPresenceFleet.h"

#include <algorithm>
#include <atomic>

namespace qv::rendezvous {

using concurrency::Async;
using domain::RendezvousEndpoint;
using domain::RendezvousRole;

RendezvousPresenceFleet::NodeKey RendezvousPresenceFleet::NodeKey::of(const RendezvousEndpoint& endpoint) {
  return NodeKey{endpoint.host, endpoint.port, endpoint.roles, endpoint.keyFingerprint};
}

std::shared_ptr<RendezvousPresenceFleet> RendezvousPresenceFleet::make(
    const concurrency::Executor& executor, domain::DeviceID device,
    std::shared_ptr<security::DeviceIdentity> identity, std::shared_ptr<SignalingTransport> transport, Log log,
    RendezvousClient::Timing clientTiming) {
  return concurrency::makeActor<RendezvousPresenceFleet>(executor, std::move(device), std::move(identity),
                                                         std::move(transport), std::move(log),
                                                         std::move(clientTiming));
}

RendezvousPresenceFleet::RendezvousPresenceFleet(concurrency::Badge<RendezvousPresenceFleet>,
                                                 const concurrency::Executor& executor, domain::DeviceID device,
                                                 std::shared_ptr<security::DeviceIdentity> identity,
                                                 std::shared_ptr<SignalingTransport> transport, Log log,
                                                 RendezvousClient::Timing clientTiming)
    : Actor(executor),
      device_(std::move(device)),
      identity_(std::move(identity)),
      transport_(std::move(transport)),
      log_(std::move(log)),
      clientTiming_(std::move(clientTiming)) {
  auto [stream, continuation] = concurrency::AsyncStream<IncomingSignal>::makeStream(
      concurrency::BufferingPolicy::bufferingNewest(waitingSignals));
  inbound_.emplace(std::move(stream));
  inboundContinuation_.emplace(std::move(continuation));
}

RendezvousPresenceFleet::~RendezvousPresenceFleet() {
  inboundContinuation_->finish();
}

Async<void> RendezvousPresenceFleet::update(domain::RendezvousEndpoints endpoints) {
  return onStrand(&RendezvousPresenceFleet::replaceList, std::move(endpoints));
}

const RendezvousPresenceFleet::Node* RendezvousPresenceFleet::find(const NodeKey& key) const {
  const auto found = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& node) { return node.key == key; });
  return found == nodes_.end() ? nullptr : &*found;
}

void RendezvousPresenceFleet::say(const std::string& first, const RendezvousEndpoint& endpoint,
                                  const std::string& last) const {
  const auto label = endpoint.name && !endpoint.name->empty() ? *endpoint.name : endpoint.host;
  if (log_) log_(first + label + last);
}

Async<void> RendezvousPresenceFleet::replaceList(domain::RendezvousEndpoints endpoints) {
  const auto serving = endpoints.endpoints(RendezvousRole::signaling);
  std::vector<NodeKey> keys;
  for (const auto& endpoint : serving) keys.push_back(NodeKey::of(endpoint));
  const auto listed = [&keys](const NodeKey& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  std::vector<Node> leaving;
  for (const auto& node : nodes_)
    if (!listed(node.key)) leaving.push_back(node);
  for (auto& node : leaving) {
    co_await withdraw(node);
    std::erase_if(nodes_, [&](const Node& held) { return held.key == node.key; });
    say("node ", node.endpoint, " removed from the list: presence withdrawn");
  }
  for (std::size_t index = 0; index < serving.size(); ++index) {
    const auto held = std::find_if(nodes_.begin(), nodes_.end(),
                                   [&](const Node& node) { return node.key == keys[index]; });
    if (held != nodes_.end())
      held->endpoint = serving[index];
    else
      co_await addNode(serving[index], keys[index]);
  }
  order_ = std::move(keys);
}

// Closing the session is how presence at the node ends; the node is sent nothing.
Async<void> RendezvousPresenceFleet::withdraw(Node node) {
  node.pump.cancel();
  co_await node.client->stopPresence();
  co_await node.client->disconnect();
}

Async<void> RendezvousPresenceFleet::addNode(RendezvousEndpoint endpoint, NodeKey key) {
  auto client = RendezvousClient::make(generalExecutor(), device_, identity_,
                                       domain::RendezvousEndpoints{{endpoint}}, transport_, clientTiming_);
  // Holds the client's stream and the fleet's producer, never the fleet.
  auto pumping = [client, into = *inboundContinuation_](concurrency::CancelToken token) -> Async<void> {
    while (auto signal = co_await client->incomingSignals().next(token)) into.yield(std::move(*signal));
  };
  auto pump = concurrency::spawn(generalExecutor(), std::move(pumping));
  nodes_.push_back(Node{std::move(key), endpoint, client, std::move(pump)});
  say("node ", endpoint, " added to the presence fleet");
  if (isAsleep_) co_await client->setAsleep(true);
  if (candidates_) co_await client->startPresence(*candidates_);
}

std::vector<std::shared_ptr<RendezvousClient>> RendezvousPresenceFleet::clientsInOrder() const {
  std::vector<std::shared_ptr<RendezvousClient>> clients;
  for (const auto& node : nodes_) clients.push_back(node.client);
  return clients;
}

Async<std::vector<RendezvousEndpoint>> RendezvousPresenceFleet::nodeEndpoints() {
  return onStrand(&RendezvousPresenceFleet::storedEndpoints);
}

std::vector<RendezvousEndpoint> RendezvousPresenceFleet::storedEndpoints() const {
  std::vector<RendezvousEndpoint> endpoints;
  for (const auto& key : order_)
    if (const auto* node = find(key)) endpoints.push_back(node->endpoint);
  return endpoints;
}

Async<std::vector<RendezvousEndpoint>> RendezvousPresenceFleet::connectedEndpoints() {
  return onStrand(&RendezvousPresenceFleet::clientEndpoints);
}

Async<std::vector<RendezvousEndpoint>> RendezvousPresenceFleet::clientEndpoints() {
  std::vector<RendezvousEndpoint> endpoints;
  const auto keys = order_;
  for (const auto& key : keys) {
    const auto* node = find(key);
    if (!node) continue;
    auto client = node->client;
    if (auto current = co_await client->current()) endpoints.push_back(std::move(*current));
  }
  co_return endpoints;
}

Async<std::vector<std::pair<RendezvousEndpoint, NodeBuild>>> RendezvousPresenceFleet::nodeBuilds() {
  return onStrand(&RendezvousPresenceFleet::builds);
}

Async<std::vector<std::pair<RendezvousEndpoint, NodeBuild>>> RendezvousPresenceFleet::builds() {
  std::vector<std::pair<RendezvousEndpoint, NodeBuild>> answer;
  const auto keys = order_;
  for (const auto& key : keys) {
    const auto* node = find(key);
    if (!node) continue;
    auto client = node->client;
    const auto endpoint = node->endpoint;
    auto build = co_await client->reportedBuild(endpoint);
    if (!build) continue;
    const auto same = std::find_if(answer.begin(), answer.end(), [&](const auto& each) { return each.first == endpoint; });
    if (same != answer.end())
      same->second = std::move(*build);
    else
      answer.emplace_back(endpoint, std::move(*build));
  }
  co_return answer;
}

Async<void> RendezvousPresenceFleet::startPresence(RendezvousClient::CandidateProvider candidates) {
  return onStrand(&RendezvousPresenceFleet::presenceFor, std::move(candidates));
}

Async<void> RendezvousPresenceFleet::presenceFor(RendezvousClient::CandidateProvider candidates) {
  candidates_ = candidates;
  for (const auto& client : clientsInOrder()) co_await client->startPresence(candidates);
}

Async<void> RendezvousPresenceFleet::stopPresence() {
  return onStrand(&RendezvousPresenceFleet::endPresence);
}

Async<void> RendezvousPresenceFleet::endPresence() {
  candidates_.reset();
  for (const auto& client : clientsInOrder()) co_await client->stopPresence();
}

Async<std::int64_t> RendezvousPresenceFleet::setAsleep(bool asleep) {
  return onStrand(&RendezvousPresenceFleet::asleepAll, asleep);
}

Async<std::int64_t> RendezvousPresenceFleet::asleepAll(bool asleep) {
  isAsleep_ = asleep;
  auto accepted = std::make_shared<std::atomic<std::int64_t>>(0);
  std::vector<concurrency::TaskHandle> children;
  for (const auto& client : clientsInOrder()) {
    auto telling = [client, asleep, accepted](concurrency::CancelToken) -> Async<void> {
      if (co_await client->setAsleep(asleep)) ++*accepted;
    };
    children.push_back(concurrency::spawn(generalExecutor(), std::move(telling)));
  }
  for (const auto& child : children) co_await child.join();
  co_return accepted->load();
}

Async<void> RendezvousPresenceFleet::disconnectAll() {
  return onStrand(&RendezvousPresenceFleet::dropConnections);
}

Async<void> RendezvousPresenceFleet::dropConnections() {
  for (const auto& client : clientsInOrder()) co_await client->disconnect();
}

Async<void> RendezvousPresenceFleet::stop() {
  return onStrand(&RendezvousPresenceFleet::stopAll);
}

Async<void> RendezvousPresenceFleet::stopAll() {
  candidates_.reset();
  const auto snapshot = nodes_;
  for (const auto& node : snapshot) co_await withdraw(node);
  nodes_.clear();
  order_.clear();
}

Async<std::vector<SignalingReflectEndpoint>> RendezvousPresenceFleet::reflectionEndpoints() {
  return onStrand(&RendezvousPresenceFleet::reflection);
}

Async<std::vector<SignalingReflectEndpoint>> RendezvousPresenceFleet::reflection() {
  const auto keys = order_;
  for (const auto& key : keys) {
    const auto* node = find(key);
    if (!node) continue;
    auto client = node->client;
    auto reflect = co_await client->reflectionEndpoints();
    if (!reflect.empty()) co_return reflect;
  }
  co_return std::vector<SignalingReflectEndpoint>{};
}

Async<bool> RendezvousPresenceFleet::forwardPush(PushRequest push) {
  return onStrand(&RendezvousPresenceFleet::pushThrough, std::move(push), EndpointFilter{});
}

Async<bool> RendezvousPresenceFleet::forwardPush(PushRequest push, EndpointFilter keep) {
  return onStrand(&RendezvousPresenceFleet::pushThrough, std::move(push), std::move(keep));
}

Async<bool> RendezvousPresenceFleet::pushThrough(PushRequest push, EndpointFilter keep) {
  // The order is fixed at the start; a node removed meanwhile is skipped when its turn comes.
  std::vector<NodeKey> candidates, fallbacks;
  for (const auto& key : order_) {
    const auto* node = find(key);
    (node && node->endpoint.serves(RendezvousRole::push) ? candidates : fallbacks).push_back(key);
  }
  candidates.insert(candidates.end(), fallbacks.begin(), fallbacks.end());
  for (const auto& key : candidates) {
    const auto* node = find(key);
    if (!node) continue;
    if (keep && !keep(node->endpoint)) continue;
    auto client = node->client;
    if (co_await client->forwardPush(push)) co_return true;
  }
  co_return false;
}

}  // namespace qv::rendezvous
