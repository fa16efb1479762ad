// The composition's share of reach through nodes and the outside reach of the running agent.
#include "Velmoran/app/ReachabilityWiring.h"

#include <asio/this_coro.hpp>

#include "AgentCore/AgentLifecyclePlatform.h"
#include "AgentCore/AgentStorageLayout.h"
#include "AgentCore/SleepAnnouncer.h"
#include "AgentCore/ConnectionAuthorizer.h"
#include "AgentCore/SessionRegistry.h"
#include "AgentCore/liveops/AgentLiveOps.h"
#include "AgentCore/reachability/AgentCandidates.h"
#include "AgentCore/reachability/DirectResponder.h"
#include "AgentCore/reachability/NetworkChangeWatch.h"
#include "AgentCore/reachability/NodeDirectory.h"
#include "AgentCore/reachability/RelayResponder.h"
#include "AgentCore/reachability/RelaySpliceBridge.h"
#include "AgentCore/reachability/RendezvousAnnouncer.h"
#include "AgentCore/reachability/RendezvousDirectory.h"
#include "AgentCore/reachability/RendezvousPushSender.h"
#include "AgentCore/reachability/SignalInbox.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/Sleep.h"
#include "Diagnostics/DiagnosticLog.h"
#include "Diagnostics/LogSubsystem.h"
#include "RendezvousClient/NetworkSignalingTransport.h"
#include "RendezvousClient/NodeSpeedCheck.h"
#include "RendezvousClient/RendezvousPresenceFleet.h"
#include "SecurityKit/Pairing.h"
#include "SecurityKit/PairingCoordinator.h"
#include "Velmoran/app/AgentComposition.h"
#include "Velmoran/model/AgentModelPorts.h"
#include "platform/logging/Logger.h"

namespace qv::app {

using concurrency::Async;
using diagnostics::DiagnosticEvent;

namespace {

// Signalling sends and hole punches run on these threads.
constexpr std::int64_t signallingJobs = 4;
// A speed check's connections and handshakes.
constexpr std::int64_t speedCheckJobs = 4;
// How long the stop waits for them at most.
constexpr auto blockingStep = std::chrono::milliseconds(10);
constexpr int blockingRounds = 1000;
// How long a sleep is held for the nodes, and how often a sleeping computer is looked at for its wake.
constexpr std::chrono::seconds sleepAnnounceLimit = agent::SleepAnnouncer::agentAnnounceLimit;
constexpr std::chrono::seconds sleepPollInterval = agent::SleepAnnouncer::agentPollInterval;

const platform::Logger& lifecycleLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::lifecycle));
  return logger;
}

const platform::Logger& notificationsLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::notifications));
  return logger;
}

void lifecycleLine(std::string text) { lifecycleLog().notice("%{public}s", {platform::publicValue(std::move(text))}); }

// Returns once the blocking threads have nothing running or waiting, or after ten seconds.
Async<void> drained(std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  for (int round = 0; round < blockingRounds; ++round) {
    const auto running = co_await blocking->runningCount();
    const auto waiting = co_await blocking->waitingCount();
    if (running == 0 && waiting == 0) co_return;
    co_await concurrency::sleepFor(blockingStep, {});
  }
}

// Where no wake monitor was composed the computer counts as awake.
class AlwaysAwake final : public agent::FullWakeProbing {
 public:
  bool isFullyAwake() override { return true; }
};

class ReachabilityNodes final : public RendezvousNodesPort {
 public:
  explicit ReachabilityNodes(std::weak_ptr<Reachability> reachability) : reachability_(std::move(reachability)) {}
  Async<std::optional<domain::RendezvousEndpoints>> endpoints() override {
    auto held = reachability_.lock();
    if (!held) co_return std::nullopt;
    co_return co_await held->endpoints();
  }
  Async<std::optional<std::vector<domain::RendezvousEndpoint>>> liveEndpoints() override {
    auto held = reachability_.lock();
    if (!held) co_return std::nullopt;
    co_return co_await held->liveEndpoints();
  }
  Async<std::optional<FleetNodes>> fleetNodes() override {
    auto held = reachability_.lock();
    if (!held) co_return std::nullopt;
    co_return co_await held->fleetNodes();
  }
  Async<std::vector<manifest::NodePoint>> publisherPoints() override {
    auto held = reachability_.lock();
    if (!held) co_return std::vector<manifest::NodePoint>{};
    const auto points = co_await held->publisherPoints();
    co_return std::vector<manifest::NodePoint>(points.begin(), points.end());
  }
  std::optional<manifest::ServiceManifest> manifest() override {
    auto held = reachability_.lock();
    if (!held || !held->liveOps()) return std::nullopt;
    return held->liveOps()->manifest();
  }
  Async<std::vector<rendezvous::NodeSpeed>> measureSpeeds(std::vector<domain::RendezvousEndpoint> endpoints) override {
    auto held = reachability_.lock();
    if (!held) co_return std::vector<rendezvous::NodeSpeed>{};
    co_return co_await held->measureSpeeds(std::move(endpoints));
  }

 private:
  std::weak_ptr<Reachability> reachability_;
};

// The invitation a pairing introduction presents: its 16-byte identifier, or its text form.
std::optional<qv::Bytes> invitationIdentifier(const qv::Bytes& presented) {
  if (presented.size() == security::PairingInvitation::identifierLength) return presented;
  const std::string text(presented.data.begin(), presented.data.end());
  auto invitation = security::PairingInvitation::decode(text);
  if (!invitation) return std::nullopt;
  return invitation->identifier();
}

}  // namespace

bool PushGatewayRoute::allows(const domain::RendezvousEndpoint& endpoint) const {
  if (!suspended) return true;
  return std::ranges::none_of(publisherPoints, [&](const manifest::NodePoint& point) {
    return point.host == endpoint.host && point.port == endpoint.port;
  });
}

std::shared_ptr<Reachability> Reachability::compose(const agent::AgentStorageLayout& layout,
                                                    std::shared_ptr<security::SecurityAuditLog> auditLog,
                                                    std::shared_ptr<concurrency::BlockingIOExecutor> storageWork,
                                                    std::shared_ptr<agent::AgentLiveOps> liveOps,
                                                    std::vector<domain::RendezvousEndpoint> contourNodes) {
  auto directory = std::make_shared<agent::RendezvousDirectory>(
      std::make_shared<agent::FileRendezvousStorage>(layout.rendezvous(), domain::RendezvousEndpoints{contourNodes}),
      std::move(auditLog));
  auto nodes = std::make_shared<agent::NodeDirectory>(
      std::make_shared<agent::FileNodeDirectoryStorage>(layout.nodeDirectory()), directory, contourNodes);
  return std::make_shared<Reachability>(std::move(directory), std::move(nodes), contourNodes, std::move(storageWork),
                                        std::move(liveOps));
}

Reachability::Reachability(std::shared_ptr<agent::RendezvousDirectory> directory,
                           std::shared_ptr<agent::NodeDirectory> nodes,
                           std::vector<domain::RendezvousEndpoint> contourNodes,
                           std::shared_ptr<concurrency::BlockingIOExecutor> storageWork,
                           std::shared_ptr<agent::AgentLiveOps> liveOps)
    : directory_(std::move(directory)),
      nodes_(std::move(nodes)),
      contourNodes_(std::move(contourNodes)),
      storageWork_(std::move(storageWork)),
      liveOps_(std::move(liveOps)) {}

Async<domain::RendezvousEndpoints> Reachability::endpoints() {
  auto directory = directory_;
  auto read = [directory] { return directory->current(); };
  auto work = storageWork_;
  auto listed = co_await work->run(std::move(read));
  co_return listed ? std::move(*listed) : domain::RendezvousEndpoints{};
}

std::shared_ptr<RendezvousEndpointsPort> Reachability::endpointsPort() { return nodesPort(); }

std::shared_ptr<RendezvousNodesPort> Reachability::nodesPort() {
  return std::make_shared<ReachabilityNodes>(weak_from_this());
}

std::shared_ptr<rendezvous::RendezvousPresenceFleet> Reachability::fleet() {
  std::lock_guard lock(mutex_);
  return fleet_.lock();
}

std::shared_ptr<notifications::PushSending> Reachability::pushSender(security::WallClock clock) {
  auto forward = [weak = weak_from_this()](rendezvous::PushRequest push) -> Async<bool> {
    auto held = weak.lock();
    if (!held) co_return false;
    co_return co_await held->forwardPush(std::move(push));
  };
  return std::make_shared<agent::RendezvousPushSender>(
      std::move(forward), agent::RendezvousPushSender::alertLifetime, std::move(clock),
      [](std::string line) { notificationsLog().notice("%{public}s", {platform::publicValue(std::move(line))}); });
}

Async<bool> Reachability::forwardPush(rendezvous::PushRequest push) {
  auto fleet = this->fleet();
  if (!fleet) co_return false;
  const auto route = co_await pushGatewayRoute();
  auto keep = [route](const domain::RendezvousEndpoint& endpoint) { return route.allows(endpoint); };
  co_return co_await fleet->forwardPush(std::move(push), std::move(keep));
}

Async<PushGatewayRoute> Reachability::pushGatewayRoute() {
  if (!liveOps_ || !liveOps_->isSuspended(manifest::ManifestZone::pushGateway)) co_return PushGatewayRoute{};
  auto points = co_await publisherPoints();
  PushGatewayRoute route{true, std::move(points)};
  // Asked again: a suspension lifted meanwhile opens the route.
  if (!liveOps_->isSuspended(manifest::ManifestZone::pushGateway)) co_return PushGatewayRoute{};
  co_return route;
}

Async<std::set<manifest::NodePoint>> Reachability::publisherPoints() {
  auto nodes = nodes_;
  auto adopted = [nodes] { return nodes->adoptedPoints(); };
  auto work = storageWork_;
  auto points = co_await work->run(std::move(adopted));
  std::set<manifest::NodePoint> all = points ? std::move(*points) : std::set<manifest::NodePoint>{};
  for (const auto& node : contourNodes_) all.insert(manifest::NodePoint::of(node));
  co_return all;
}

Async<std::optional<std::vector<domain::RendezvousEndpoint>>> Reachability::liveEndpoints() {
  auto fleet = this->fleet();
  if (!fleet) co_return std::nullopt;
  co_return co_await fleet->connectedEndpoints();
}

Async<std::optional<FleetNodes>> Reachability::fleetNodes() {
  auto fleet = this->fleet();
  if (!fleet) co_return std::nullopt;
  FleetNodes nodes;
  nodes.endpoints = co_await fleet->nodeEndpoints();
  nodes.builds = co_await fleet->nodeBuilds();
  co_return nodes;
}

Async<std::vector<rendezvous::NodeSpeed>> Reachability::measureSpeeds(std::vector<domain::RendezvousEndpoint> endpoints) {
  const concurrency::Executor executor = co_await asio::this_coro::executor;
  auto blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.node-speed", speedCheckJobs);
  auto transport = std::make_shared<rendezvous::NetworkSignalingTransport>(
      blocking, rendezvous::NetworkSignalingTransport::Options{});
  auto speeds = co_await rendezvous::NodeSpeedCheck::measure(std::move(endpoints), *transport,
                                                             rendezvous::NodeSpeedCheck::defaultTimeout);
  // Nothing of the check may outlive it: channels end and the blocking threads come back.
  co_await transport->close();
  co_await drained(blocking);
  co_return speeds;
}

Async<std::set<std::uint16_t>> Reachability::relayPorts() {
  std::shared_ptr<agent::RelayResponder> relay;
  {
    std::lock_guard lock(mutex_);
    relay = relay_.lock();
  }
  if (!relay) co_return std::set<std::uint16_t>{};
  const auto ports = co_await relay->loopbackPorts();
  co_return std::set<std::uint16_t>(ports.begin(), ports.end());
}

Async<bool> Reachability::refreshNodes(std::optional<manifest::ServiceManifest> manifest, bool suspended) {
  auto nodes = nodes_;
  auto refresh = [nodes, manifest = std::move(manifest), suspended] { return nodes->refresh(manifest, suspended); };
  auto work = storageWork_;
  const auto changed = co_await work->run(std::move(refresh));
  co_return changed && *changed;
}

Async<bool> Reachability::applyManifest() {
  if (!liveOps_) co_return false;
  // Bound first: g++ 12 destroys a temporary passed into an awaited call twice.
  auto manifest = liveOps_->manifest();
  const bool suspended = liveOps_->isSuspended(manifest::ManifestZone::nodeCatalog);
  const bool changed = co_await refreshNodes(std::move(manifest), suspended);
  co_return changed;
}

bool Reachability::isRelayPort(std::uint16_t port) {
  std::shared_ptr<agent::RelaySpliceBridge> bridge;
  {
    std::lock_guard lock(mutex_);
    bridge = bridge_.lock();
  }
  return bridge && bridge->isLoopbackPort(port);
}

void Reachability::attach(std::shared_ptr<rendezvous::RendezvousPresenceFleet> fleet,
                          std::shared_ptr<agent::RelayResponder> relay, std::shared_ptr<agent::RelaySpliceBridge> bridge) {
  std::lock_guard lock(mutex_);
  fleet_ = fleet;
  relay_ = relay;
  bridge_ = bridge;
}

OutsideReach::OutsideReach(Inputs inputs) : inputs_(std::move(inputs)) {}

OutsideReach::~OutsideReach() {
  if (listFollower_) listFollower_->cancel();
}

Async<std::shared_ptr<OutsideReach>> OutsideReach::start(Inputs inputs) {
  auto reach = std::make_shared<OutsideReach>(inputs);
  const auto& c = inputs.composition;
  const auto executor = inputs.executor;
  reach->reachability_ = c.reachability;
  auto diagnosticLog = c.diagnostics;
  auto record = [diagnosticLog](std::string title, std::vector<DiagnosticEvent::Detail> details,
                                DiagnosticEvent::Level level) -> Async<void> {
    co_await diagnosticLog->record(level, DiagnosticEvent::Area::connection, std::move(title), std::move(details));
  };

  // The presence fleet follows the owner's list: every committed change, then the list as it is now.
  auto blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.rendezvous", signallingJobs);
  auto transport = std::make_shared<rendezvous::NetworkSignalingTransport>(
      blocking, rendezvous::NetworkSignalingTransport::Options{});
  reach->blocking_ = blocking;
  reach->transport_ = transport;
  auto fleet = rendezvous::RendezvousPresenceFleet::make(executor, inputs.device, c.identity, transport, &lifecycleLine);
  reach->fleet_ = fleet;
  auto changes = std::make_shared<concurrency::AsyncStream<domain::RendezvousEndpoints>>(
      c.reachability->directory()->changes());
  auto follow = [weakFleet = std::weak_ptr(fleet), changes](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto list = co_await changes->next(token);
      if (!list) co_return;
      auto held = weakFleet.lock();
      if (!held) co_return;
      co_await held->update(std::move(*list));
    }
  };
  reach->listFollower_ = concurrency::spawn(executor, std::move(follow));
  auto reachability = c.reachability;
  auto list = co_await reachability->endpoints();
  co_await fleet->update(std::move(list));

  agent::AgentCandidates::Parts candidateParts;
  candidateParts.listenerPort = inputs.listenerPort;
  candidateParts.reflectEndpoints = [weakFleet = std::weak_ptr(fleet)]() -> Async<std::vector<rendezvous::SignalingReflectEndpoint>> {
    auto held = weakFleet.lock();
    if (!held) co_return std::vector<rendezvous::SignalingReflectEndpoint>{};
    co_return co_await held->reflectionEndpoints();
  };
  candidateParts.log = &lifecycleLine;
  auto candidates = agent::AgentCandidates::make(executor, std::move(candidateParts));
  reach->candidates_ = candidates;

  reach->bridge_ = agent::RelaySpliceBridge::make(executor, {&lifecycleLine, record, {}, {}, {}});
  auto relay = std::make_shared<agent::RelayResponder>(inputs.listenerPort, reach->bridge_, &lifecycleLine, record);
  reach->relay_ = relay;
  agent::DirectResponder::Parts directParts;
  directParts.listener = inputs.listener;
  directParts.mapping = [candidates]() { return candidates->addressMapping(); };
  directParts.blocking = blocking;
  directParts.log = &lifecycleLine;
  directParts.record = record;
  auto direct = std::make_shared<agent::DirectResponder>(std::move(directParts));
  reach->direct_ = direct;

  // logind's sleeps are held while the nodes hear of them, at most the announce limit; at the full wake
  // the nodes hear that the agent is back and the agent publishes itself again.
  auto announce = [weakFleet = std::weak_ptr(fleet)](bool asleep) -> Async<void> {
    auto held = weakFleet.lock();
    if (!held) co_return;
    (void)co_await held->setAsleep(asleep);
  };
  auto waiting = [](agent::SleepAnnouncer::Duration span, concurrency::CancelToken token) -> Async<bool> {
    co_return co_await concurrency::sleepFor(span, token);
  };
  auto fullWake = c.fullWake ? c.fullWake : std::make_shared<AlwaysAwake>();
  auto fullyAwake = inputs.fullyAwake;
  if (!fullyAwake) fullyAwake = []() -> Async<void> { co_return; };
  auto sleep = agent::SleepAnnouncer::make(executor, agent::LogindSleepMonitor::make(c.logind), std::move(fullWake),
                                           std::move(announce), std::move(fullyAwake), sleepAnnounceLimit,
                                           sleepPollInterval, std::move(waiting), &lifecycleLine);
  reach->sleep_ = sleep;
  co_await sleep->start();

  agent::SignalInbox::Parts inboxParts;
  inboxParts.client = fleet;
  inboxParts.identity = c.identity;
  inboxParts.trust = c.trustStore;
  inboxParts.relayHandler = [relay](rendezvous::PeerSignal::RelayOffer offer, domain::DeviceID from) -> Async<void> {
    (void)co_await relay->answer(std::move(offer), std::move(from));
  };
  inboxParts.directHandler = [direct](rendezvous::PeerSignal::DirectOffer offer, domain::DeviceID from) -> Async<void> {
    (void)co_await direct->answer(std::move(offer), std::move(from));
  };
  // Only while the owner shows an invitation, and only for that invitation.
  inboxParts.pairingGate = [authorizer = c.authorizer, pairing = c.pairing](
                               rendezvous::PeerSignal::PairingIntroduction introduction, domain::DeviceID) -> Async<bool> {
    if (!authorizer || !pairing) co_return false;
    const bool open = co_await authorizer->isPairingWindowOpen();
    if (!open) co_return false;
    const auto identifier = invitationIdentifier(introduction.invitation);
    co_return identifier && pairing->isRedeemable(identifier->data);
  };
  inboxParts.now = c.clock;
  inboxParts.isAsleep = [sleep]() -> Async<bool> { co_return co_await sleep->isAsleep(); };
  inboxParts.log = &lifecycleLine;
  reach->inbox_ = agent::SignalInbox::make(executor, std::move(inboxParts));
  reachability->attach(fleet, relay, reach->bridge_);
  auto inbox = reach->inbox_;
  co_await inbox->start();
  co_return reach;
}

Async<std::optional<std::uint16_t>> OutsideReach::measure() {
  auto candidates = candidates_;
  co_return co_await candidates->measure();
}

Async<void> OutsideReach::startPresence() {
  auto candidates = candidates_;
  auto fleet = fleet_;
  rendezvous::RendezvousClient::CandidateProvider provider = [candidates]() { return candidates->presenceCandidates(); };
  co_await fleet->startPresence(std::move(provider));
}

Async<void> OutsideReach::withdrawPresence() {
  auto fleet = fleet_;
  co_await fleet->stopPresence();
  co_await fleet->disconnectAll();
}

std::shared_ptr<agent::SleepAnnouncer> OutsideReach::sleepAnnouncer() const { return sleep_; }

Async<void> OutsideReach::afterPublish() {
  co_await startPresence();
  agent::NetworkChangeWatch::Parts parts;
  parts.source = std::make_shared<agent::SystemNetworkFingerprints>();
  parts.onChange = inputs_.networkChanged;
  parts.log = &lifecycleLine;
  watch_ = agent::NetworkChangeWatch::make(inputs_.executor, std::move(parts));
  auto watch = watch_;
  co_await watch->start();
}

void OutsideReach::startAnnouncer() {
  announcer_ = std::make_unique<agent::RendezvousAnnouncer>(inputs_.executor, reachability_->directory(),
                                                            inputs_.composition.sessions);
  announcer_->start();
}

Async<void> OutsideReach::rebaseline() {
  if (!watch_) co_return;
  auto watch = watch_;
  co_await watch->rebaseline();
}

Async<void> OutsideReach::stop() {
  auto inbox = inbox_;
  co_await inbox->stop();
  // The sleep lock goes with the announcer's permits: logind need not wait for a stopped agent.
  auto sleep = sleep_;
  co_await sleep->stop();
  if (watch_) {
    auto watch = watch_;
    co_await watch->stop();
  }
  auto relay = relay_;
  co_await relay->closeAll();
  if (announcer_) announcer_->stop();
  if (listFollower_) listFollower_->cancel();
  auto fleet = fleet_;
  co_await fleet->stopPresence();
  co_await fleet->stop();
  // Nothing of the signalling may reach the event loop once the agent has stopped: lookups and connects
  // under way are left behind, channels end, and the sends and punches already handed to the blocking
  // threads come back before the stop goes on.
  auto transport = transport_;
  co_await transport->close();
  co_await drained(blocking_);
}

}  // namespace qv::app
