// Connection intake and the serving of an admitted connection's channels.
#include "Velmoran/app/ConnectionIntake.h"

#include <asio/detached.hpp>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "AgentCore/ConnectionAcceptor.h"
#include "AgentCore/ConnectionAuthorizer.h"
#include "AgentCore/ConnectionPreprocessors.h"
#include "AgentCore/MacHardware.h"
#include "AgentCore/updates/AgentInstallation.h"
#include "AgentCore/SessionLoop.h"
#include "AgentCore/SessionRegistry.h"
#include "AgentCore/journal/AccessJournal.h"
#include "AgentCore/journal/ActivityJournal.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/Sleep.h"
#include "Concurrency/TaskRegistry.h"
#include "Diagnostics/DiagnosticLog.h"
#include "Diagnostics/LogSubsystem.h"
#include "Diagnostics/OperationSignposts.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityKit/TrustStore.h"
#include "TransportKit/NetworkLink.h"
#include "TransportKit/PinnedQuic.h"
#include "Velmoran/app/ConnectionAdmitted.h"
#include "Velmoran/app/PeerKeyGate.h"
#include "core/AppInfo.h"
#include "domain/AppVersionText.h"
#include "Velmoran/app/ReachabilityWiring.h"

namespace qv::app {

using concurrency::Async;
using diagnostics::DiagnosticEvent;

namespace {

constexpr domain::CapabilitySet noRights{};

const diagnostics::OperationSignposts& handshakeSignposts() {
  static const diagnostics::OperationSignposts shared(diagnostics::LogSubsystem::agent,
                                                      diagnostics::LogCategory::connections);
  return shared;
}

std::optional<std::string> hostText(const transport::SocketAddress& address) {
  std::array<char, INET6_ADDRSTRLEN> buffer{};
  // An IPv4 peer reaches the dual-stack listener as a mapped address; it is shown as itself.
  static constexpr std::array<std::uint8_t, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (address.address.size() == 16 && std::equal(mappedPrefix.begin(), mappedPrefix.end(), address.address.begin())) {
    if (::inet_ntop(AF_INET, address.address.data() + 12, buffer.data(), buffer.size())) return std::string(buffer.data());
  }
  if (address.address.size() == 4) {
    if (::inet_ntop(AF_INET, address.address.data(), buffer.data(), buffer.size())) return std::string(buffer.data());
  } else if (address.address.size() == 16) {
    if (::inet_ntop(AF_INET6, address.address.data(), buffer.data(), buffer.size())) return std::string(buffer.data());
  }
  return std::nullopt;
}

}  // namespace

std::optional<RemoteEndpoint> remoteEndpoint(const std::optional<transport::SocketAddress>& address) {
  if (!address) return std::nullopt;
  auto host = hostText(*address);
  if (!host) return std::nullopt;
  return RemoteEndpointCase::hostPort{std::move(*host), address->port};
}


ConnectionIntake::ConnectionIntake(concurrency::Executor executor, const AgentComposition& composition,
                                   std::shared_ptr<AgentModel> model, std::string agentName)
    : executor_(std::move(executor)),
      parts_(composition),
      model_(std::move(model)),
      agentName_(std::move(agentName)) {}

transport::quic::PeerDecision ConnectionIntake::peerDecision() const {
  return [gate = parts_.peerGate](std::span<const std::uint8_t> key) { return gate->admits(key); };
}

transport::quic::PeerDecisionFollowUp ConnectionIntake::afterPeerDecision() const {
  // A refused handshake never reaches the intake: the authoriser hears of it here, so it is audited.
  return [authorizer = parts_.authorizer, executor = executor_](qv::Bytes key, bool admitted) {
    if (admitted) return;
    asio::co_spawn(
        executor,
        [authorizer, key = std::move(key)]() mutable -> Async<void> {
          co_await authorizer->noteRefusal(std::move(key));
        },
        asio::detached);
  };
}

Async<void> ConnectionIntake::acceptConnections(
    concurrency::AsyncStream<std::shared_ptr<transport::LinkConnection>> connections, concurrency::CancelToken token) {
  std::weak_ptr<ConnectionIntake> weak = weak_from_this();
  while (!token.stop_requested()) {
    auto next = co_await connections.next(token);
    if (!next || !*next) co_return;
    auto connection = std::move(*next);
    concurrency::spawn(executor_, [weak, connection](concurrency::CancelToken) -> Async<void> {
      auto self = weak.lock();
      if (!self) co_return;
      co_await self->handleConnection(connection);
    });
  }
}

Async<void> ConnectionIntake::handleConnection(std::shared_ptr<transport::LinkConnection> connection) {
  auto self = shared_from_this();
  auto link = transport::NetworkLink::make(executor_, connection, domain::DeviceID("pending"), wire::ProtocolLimits{},
                                           false, domain::NetworkPath::localNetwork,
                                           transport::SendPriorities::standard());
  const auto remote = remoteEndpoint(connection->remoteAddress());
  const std::string address = remoteAddressText(remote);
  auto model = model_;

  const auto interval = handshakeSignposts().begin("handshake");
  auto started = co_await link->start(startDeadline);
  if (!started) {
    handshakeSignposts().end(interval, diagnostics::OperationInterval::Outcome::failed);
    co_await model->note("the connection from " + address + " did not come up");
    co_return;
  }
  handshakeSignposts().end(interval, diagnostics::OperationInterval::Outcome::succeeded);

  // Every peer goes through the authoriser, whatever the listener decided during its handshake: the
  // pairing window may have closed or the device been revoked since. A peer that presents no key, or
  // whose key is neither trusted nor allowed to pair, is refused before anything is built for it.
  auto key = transport::PinnedQUIC::peerPublicKey(*connection);
  if (!key) {
    co_await model->note("the connection from " + address + " was refused: it presented no certificate");
    co_await link->close();
    co_return;
  }
  auto authorizer = parts_.authorizer;
  const agent::Admission admission = co_await authorizer->admit(*key);
  if (!agent::allowsConnection(admission)) {
    co_await model->note("the connection from " + address + " was refused");
    co_await link->close();
    co_return;
  }
  const domain::DeviceID device = security::deviceID(key->span());
  link->assign(device);

  auto trustStore = parts_.trustStore;
  auto lookUp = [trustStore, device]() -> std::optional<security::TrustedDevice> {
    auto found = trustStore->device(device);
    if (!found || !*found) return std::nullopt;
    return **found;
  };
  auto work = parts_.storageWork;
  auto looked = co_await work->run(std::move(lookUp));
  const std::optional<security::TrustedDevice> record = looked ? *looked : std::nullopt;
  domain::CapabilitySet rights = noRights;
  if (std::holds_alternative<agent::AdmissionCase::trusted>(admission) && record && record->isTrusted()) {
    rights = record->capabilities;
  }
  const bool isTrusted = rights != noRights;
  const bool isRestricted = rights.isRestricted();

  bool firstArrival = false;
  auto diagnosticLog = parts_.diagnostics;
  if (isTrusted) {
    auto acceptor = parts_.acceptor;
    const auto seat = co_await acceptor->reserve(device);
    if (seat == agent::SeatReservation::refused) {
      const auto limit = co_await acceptor->deviceLimit();
      co_await model->note("the device " + device.rawValue + " from " + address + " was refused (working devices: " +
                       std::to_string(limit) + ")");
      std::vector<DiagnosticEvent::Detail> details{{"limit", std::to_string(limit) + " devices", false}};
      co_await diagnosticLog->record(DiagnosticEvent::Level::warning, DiagnosticEvent::Area::connection,
                                     "Connection refused: the device limit is taken", std::move(details));
      co_await refuseBusy(link, limit);
      co_return;
    }
    firstArrival = seat == agent::SeatReservation::arrived;
    co_await model->note("a client connected from " + address);
  } else {
    co_await model->note("a connection for pairing from " + address);
    co_await diagnosticLog->record(DiagnosticEvent::Level::notable, DiagnosticEvent::Area::pairing,
                                   "A connection for pairing");
  }

  std::optional<std::string> deviceName;
  if (record) deviceName = record->name();

  if (firstArrival && !isRestricted) {
    auto activity = parts_.activityJournal;
    (void)co_await activity->append(wire::AgentJournalEvent::deviceConnected, deviceName, device);
    auto access = parts_.accessJournal;
    co_await access->record(agent::JournalMessageType::deviceConnected, device, agent::AccessOutcomeCase::succeeded{},
                            std::nullopt);
    auto reachability = parts_.reachability;
    const auto relayPorts = co_await reachability->relayPorts();
    std::vector<DiagnosticEvent::Detail> details{{"path", connectionPathText(remote, relayPorts), false}};
    co_await diagnosticLog->record(DiagnosticEvent::Level::notable, DiagnosticEvent::Area::connection,
                                   "A device connected", std::move(details));
  }

  auto admitted = std::make_shared<Admitted>();
  admitted->link = link;
  admitted->rights = agent::SessionCapabilities::make(executor_, rights);
  co_await model->admitConnection(device, admitted->rights);
  admitted->greeting = agent::SessionGreeting::make(executor_);
  auto identity = parts_.identity;
  auto agentName = agentName_;
  auto describeAgent = [identity, agentName]() -> Async<wire::DeviceDescriptor> {
    auto id = identity->deviceID();
    co_return wire::DeviceDescriptor{id ? id->rawValue : std::string(), "mac", agentName,
                                     domain::AppVersionText::text(agent::AgentInstallation::runningApp()), agent::MacHardware::model()};
  };
  admitted->responder.emplace(parts_.pairingService, std::move(describeAgent));
  admitted->context = agent::SessionContext::make(device, rights, agent::ConnectionID{qv::Uuid::random()});
  admitted->client = agent::ClientSession::make(executor_, admitted->context, domain::ProtocolVersion::current,
                                                concurrency::TaskRegistry<domain::DeviceID>::make(executor_));
  admitted->device = device;
  admitted->deviceName = std::move(deviceName);
  admitted->isTrusted = isTrusted;
  admitted->isRestricted = isRestricted;
  // Registered before anything else can happen on it, then the record read again: a revocation either
  // finds the connection in the registry or is seen here.
  auto sessions = parts_.sessions;
  std::shared_ptr<transport::Link> asLink = link;
  admitted->registration = co_await sessions->registerConnection(admitted->client, asLink);
  bool revokedMeanwhile = false;
  if (isTrusted) revokedMeanwhile = !co_await self->isStillTrusted(device);
  if (revokedMeanwhile) {
    co_await model->note("the device " + device.rawValue + " from " + address +
                         " was refused: its access was revoked");
    co_await sessions->unregister(*admitted->registration);
    co_await link->close();
    auto acceptor = parts_.acceptor;
    (void)co_await acceptor->release(device);
    co_return;
  }
  if (!isTrusted) admitted->pairingWatch = watchPairingWindow(self, link);
  auto task = concurrency::spawn(executor_, [self, admitted](concurrency::CancelToken) -> Async<void> {
    co_await serveLink(self, admitted);
  });
  std::lock_guard lock(linksMutex_);
  std::erase_if(links_, [](const concurrency::TaskHandle& link) { return link.isFinished(); });
  links_.push_back(std::move(task));
}

Async<void> ConnectionIntake::waitForLinks(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    bool running = false;
    {
      std::lock_guard lock(linksMutex_);
      running = std::any_of(links_.begin(), links_.end(), [](const auto& link) { return !link.isFinished(); });
    }
    if (!running) co_return;
    co_await concurrency::sleepFor(std::chrono::milliseconds(10), {});
  }
}

Async<void> ConnectionIntake::refuseBusy(std::shared_ptr<transport::NetworkLink> link, std::int64_t limit) {
  // A refused connection hears its refusal on its first Hello, or is closed when none came in time.
  auto deadline = concurrency::spawn(executor_, [link](concurrency::CancelToken token) -> Async<void> {
    co_await concurrency::sleepFor(refusedDeadline, token);
    if (!token.stop_requested()) co_await link->close();
  });
  auto channels = co_await link->incomingChannels();
  auto first = co_await channels.next();
  if (first && *first) {
    auto channel = std::move(*first);
    agent::BusyPreprocessor busy(limit);
    auto inbound = channel->inbound();
    while (true) {
      auto frame = co_await inbound.next();
      if (!frame || !*frame) break;
      if (co_await busy.process(std::move(**frame), channel)) break;
    }
  }
  deadline.cancel();
  co_await link->close();
}

Async<bool> ConnectionIntake::isStillTrusted(domain::DeviceID device) {
  auto trustStore = parts_.trustStore;
  auto lookUp = [trustStore, device]() -> bool {
    auto found = trustStore->device(device);
    // A store that cannot be read does not end a connection admitted from it.
    if (!found) return true;
    return *found && (*found)->isTrusted();
  };
  auto looked = co_await parts_.storageWork->run(std::move(lookUp));
  co_return !looked || *looked;
}


concurrency::TaskHandle ConnectionIntake::watchPairingWindow(std::shared_ptr<ConnectionIntake> self,
                                                             std::shared_ptr<transport::NetworkLink> link) {
  std::weak_ptr<transport::NetworkLink> weak = link;
  auto authorizer = self->parts_.authorizer;
  return concurrency::spawn(self->executor_,
                            [weak, authorizer](concurrency::CancelToken token) -> Async<void> {
                              while (!token.stop_requested()) {
                                co_await concurrency::sleepFor(pairingWatchInterval, token);
                                if (token.stop_requested()) co_return;
                                const bool open = co_await authorizer->isPairingWindowOpen();
                                if (open) continue;
                                // The outcome of a pairing that just ended is still on its way to the device.
                                co_await concurrency::sleepFor(pairingWatchInterval, token);
                                if (token.stop_requested()) co_return;
                                if (auto held = weak.lock()) co_await held->close();
                                co_return;
                              }
                            });
}


}  // namespace qv::app
