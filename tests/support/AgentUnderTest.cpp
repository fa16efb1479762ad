#include "support/AgentUnderTest.h"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AgentCore/AgentPermissionsRegistry.h"
#include "AgentCore/ConnectionAcceptor.h"
#include "AgentCore/ConnectionAuthorizer.h"
#include "AgentCore/ConnectionPreprocessors.h"
#include "AgentCore/ControlAgentService.h"
#include "AgentCore/DelegationApprovalService.h"
#include "AgentCore/LatencyEchoResponder.h"
#include "AgentCore/PairingService.h"
#include "AgentCore/ServiceRegistry.h"
#include "AgentCore/SessionLoop.h"
#include "AgentCore/SessionRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/TaskHandle.h"
#include "Concurrency/TaskRegistry.h"
#include "platform/secrets/SecretStore.h"
#include "platform/system/ProcessMemory.h"
#include "SecurityKit/PairingCoordinator.h"
#include "SecurityKit/RevocationCoordinator.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TLSIdentity.h"
#include "SecurityKit/TrustStore.h"
#include "TransportKit/CompressingChannel.h"
#include "TransportKit/NetworkLink.h"
#include "TransportKit/PinnedQuic.h"
#include "TransportKit/quic/QuicListener.h"
#include "WireProtocol/Capability.h"
#include "WireProtocol/IdempotencyGuard.h"
#include "support/Awaiting.h"
#include "support/ContextThreads.h"

namespace qv::testing {

using concurrency::Async;
using concurrency::CancelToken;
using concurrency::Executor;

namespace {

// The owner's switches, kept in memory.
class SwitchesInMemory final : public agent::AgentPermissionsStorage {
 public:
  explicit SwitchesInMemory(domain::AgentPermissions initial) : permissions_(initial) {}
  domain::AgentPermissions load() const override {
    std::lock_guard lock(mutex_);
    return permissions_;
  }
  void save(const domain::AgentPermissions& permissions) override {
    std::lock_guard lock(mutex_);
    permissions_ = permissions;
  }

 private:
  mutable std::mutex mutex_;
  domain::AgentPermissions permissions_;
};

std::int64_t microsecondsOf(Timestamp moment) {
  return std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()).count();
}

Async<wire::DeviceDescriptor> describe(wire::DeviceDescriptor descriptor) { co_return descriptor; }
Async<std::string> textOf(std::string text) { co_return text; }
Async<domain::RendezvousEndpoints> noEndpoints() { co_return domain::RendezvousEndpoints{}; }
Async<void> compressFrom(std::shared_ptr<transport::CompressingChannel> channel) {
  channel->compressOutgoing();
  co_return;
}
Async<std::optional<domain::AgentPermissions>> switchesOf(std::shared_ptr<agent::AgentPermissionsRegistry> registry) {
  co_return co_await registry->current();
}
Async<bool> locationRequiredOf(std::shared_ptr<std::atomic<bool>> required, bool trusted) {
  co_return trusted && required->load();
}
Async<void> ignoreLocation(std::optional<domain::DeviceLocation>) { co_return; }

}  // namespace

struct AgentUnderTest::State : std::enable_shared_from_this<State> {
  explicit State(int threads) : threads(threads), context(this->threads.context()) {}

  ContextThreads threads;
  asio::io_context& context;

  std::filesystem::path folder;
  std::shared_ptr<const security::SoftwareKeyPair> keys;
  domain::DeviceID agentID;
  std::string agentName = "Test agent";

  std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
  std::shared_ptr<platform::SecretItems> secrets;
  std::shared_ptr<security::TrustStore> trustStore;
  std::shared_ptr<security::SecurityAuditLog> auditLog;
  std::shared_ptr<security::PairingInvitationIssuer> invitations;
  std::shared_ptr<security::PairingCoordinator> coordinator;
  std::shared_ptr<security::RevocationCoordinator> revocation;

  std::shared_ptr<agent::ConnectionAuthorizer> authorizer;
  std::shared_ptr<agent::ConnectionAcceptor> acceptor;
  std::shared_ptr<agent::PairingService> pairing;
  std::shared_ptr<agent::SessionRegistry> sessions;
  std::shared_ptr<agent::ServiceRegistry> services;
  std::shared_ptr<agent::AgentPermissionsRegistry> switches;
  std::shared_ptr<agent::AgentPermissionsAnnouncer> announcer;

  std::shared_ptr<transport::quic::QuicListener> listener;
  std::uint16_t port = 0;
  // The listener's decision answers from memory: the pairing window's end is mirrored here (0: closed).
  std::atomic<std::int64_t> pairingWindowUntil{0};
  std::shared_ptr<std::atomic<bool>> locationRequired = std::make_shared<std::atomic<bool>>(false);

  std::mutex tasksMutex;
  std::vector<concurrency::TaskHandle> tasks;
  std::atomic<bool> stopped{false};
  std::atomic<std::int64_t> admittedConnections{0};

  Executor executor() { return context.get_executor(); }

  template <class T>
  T await(Async<T> operation, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return awaitOn(context.get_executor(), std::move(operation), limit, "the agent did not answer in time");
  }

  // Every task of the agent is kept until it ends, so that stopping can wait for all of them.
  void track(concurrency::TaskHandle task) {
    std::lock_guard lock(tasksMutex);
    std::erase_if(tasks, [](const concurrency::TaskHandle& done) { return done.isFinished(); });
    tasks.push_back(std::move(task));
  }

  bool decide(std::span<const std::uint8_t> key) {
    auto found = trustStore->verify(key);
    if (found && *found) return true;
    // A failed pairing withdraws the invitations, which closes the window before it expires.
    return microsecondsOf(SystemClock::shared().now()) < pairingWindowUntil.load() &&
           invitations->pendingCount() > 0;
  }

  static Async<void> acceptAll(std::shared_ptr<State> state, CancelToken token) {
    auto connections = state->listener->connections();
    for (;;) {
      auto next = co_await connections.next(token);
      if (!next || !*next) break;
      auto connection = std::move(*next);
      state->track(concurrency::spawn(state->executor(), [state, connection](CancelToken inner) {
        return handleConnection(state, connection, inner);
      }));
    }
  }

  // What a connection refused a seat hears: its Hello is answered "AGENT_BUSY", then the link closes.
  static Async<void> refuseBusy(std::shared_ptr<transport::NetworkLink> link, std::int64_t limit, CancelToken token) {
    auto incoming = co_await link->incomingChannels();
    auto channel = co_await incoming.next(token);
    if (channel && *channel) {
      agent::BusyPreprocessor busy(limit);
      auto inbound = (**channel).inbound();
      for (;;) {
        auto frame = co_await inbound.next(token);
        if (!frame || !*frame) break;
        if (co_await busy.process(std::move(**frame), *channel)) break;
      }
    }
    co_await link->close();
  }

  static Async<void> handleConnection(std::shared_ptr<State> state, std::shared_ptr<transport::LinkConnection> connection,
                                      CancelToken token) {
    const auto executor = state->executor();
    auto link = transport::NetworkLink::make(executor, connection, domain::DeviceID("pending"),
                                             wire::ProtocolLimits::agentDefault, false, domain::NetworkPath::localNetwork,
                                             transport::SendPriorities::standard());
    auto started = co_await link->start(std::chrono::seconds(10));
    if (!started) co_return;

    domain::DeviceID device("pending");
    domain::CapabilitySet rights;
    if (auto key = transport::PinnedQUIC::peerPublicKey(*connection)) {
      device = security::deviceID(key->span());
      link->assign(device);
      auto lookUp = [trustStore = state->trustStore, key = *key]() -> std::optional<domain::CapabilitySet> {
        auto found = trustStore->verify(key.span());
        if (!found || !*found) return std::nullopt;
        return (**found).capabilities;
      };
      auto found = co_await state->blocking->run(std::move(lookUp));
      if (found && *found) rights = **found;
    }
    const bool trusted = rights.rawValue != 0;
    if (trusted) {
      const auto seat = co_await state->acceptor->reserve(device);
      if (!agent::isGranted(seat)) {
        const auto limit = co_await state->acceptor->deviceLimit();
        co_await refuseBusy(link, limit, token);
        co_return;
      }
    }

    auto capabilities = agent::SessionCapabilities::make(executor, rights);
    auto greeting = agent::SessionGreeting::make(executor);
    const wire::DeviceDescriptor descriptor{state->agentID.rawValue, "mac", state->agentName, "1.0", std::nullopt};
    agent::PairingResponder responder(state->pairing, [descriptor] { return describe(descriptor); });
    const auto context = agent::SessionContext::make(device, rights, agent::ConnectionID{qv::Uuid::random()});
    auto session = agent::ClientSession::make(executor, context, domain::ProtocolVersion::current,
                                              concurrency::TaskRegistry<domain::DeviceID>::make(executor));
    // Like the agent's intake: registered at admission, then the record read again.
    const auto admission = co_await state->sessions->registerConnection(session, link);
    bool revokedMeanwhile = false;
    if (trusted) revokedMeanwhile = !co_await stillTrusted(state, device);
    if (revokedMeanwhile) {
      co_await link->close();
      co_await state->sessions->unregister(admission);
      co_await state->acceptor->release(device);
      co_return;
    }
    ++state->admittedConnections;

    auto incoming = co_await link->incomingChannels();
    for (;;) {
      auto channel = co_await incoming.next(token);
      if (!channel || !*channel) break;
      bool mayOpen = true;
      if (trusted) mayOpen = co_await stillTrusted(state, device);
      if (!mayOpen) {
        co_await link->close();
        continue;
      }
      auto registration = co_await state->sessions->registerSession(session, link, *channel, greeting);
      state->track(concurrency::spawn(executor, [state, channel = *channel, registration, responder, context, capabilities,
                                                 greeting, trusted](CancelToken) {
        return runSession(state, channel, registration, responder, context, capabilities, greeting, trusted);
      }));
    }
    co_await state->sessions->unregister(admission);
    co_await state->pairing->connectionClosed(responder.connection());
    if (trusted) co_await state->acceptor->release(device);
  }

  static Async<bool> stillTrusted(std::shared_ptr<State> state, domain::DeviceID device) {
    auto lookUp = [trustStore = state->trustStore, device]() -> bool {
      auto found = trustStore->device(device);
      return !found || (*found && (*found)->isTrusted());
    };
    auto looked = co_await state->blocking->run(std::move(lookUp));
    co_return !looked || *looked;
  }

  static Async<agent::DelegationAdmission> admitHello(std::shared_ptr<State> state, domain::DeviceID device,
                                                      wire::Hello hello, bool trusted) {
    co_return co_await state->acceptor->admitDelegation(device, std::move(hello), trusted);
  }

  // After the refusal has left: a device revoked while connected loses every connection.
  static void refusedHello(const std::shared_ptr<State>& state, domain::DeviceID device, bool trusted,
                           const std::string& code) {
    if (!trusted || code != agent::ConnectionErrorCode::accessRevoked) return;
    state->track(concurrency::spawn(state->executor(), [sessions = state->sessions, device](CancelToken) -> Async<void> {
      co_await sessions->terminateSessions(device);
    }));
  }

  static Async<void> runSession(std::shared_ptr<State> state, std::shared_ptr<transport::Channel> channel,
                                agent::SessionRegistry::Token registration, agent::PairingResponder responder,
                                agent::SessionContext context, std::shared_ptr<agent::SessionCapabilities> capabilities,
                                std::shared_ptr<agent::SessionGreeting> greeting, bool trusted) {
    const auto executor = state->executor();
    auto compressing = std::make_shared<transport::CompressingChannel>(channel);

    agent::HandshakePreprocessor::Parts parts;
    parts.agentID = [id = state->agentID.rawValue] { return textOf(id); };
    parts.agentName = state->agentName;
    parts.appVersion = "1.0";
    parts.capabilities = {std::string(wire::Capability::wireCompression), std::string(wire::Capability::agentEcho),
                          std::string(wire::Capability::agentPermissions), std::string(wire::Capability::securityPairing),
                          std::string(wire::Capability::securityDelegation)};
    parts.granted = [capabilities] { return capabilities->current(); };
    parts.rendezvous = [] { return noEndpoints(); };
    parts.permissions = [switches = state->switches] { return switchesOf(switches); };
    parts.compressionRequested = [compressing] { return compressFrom(compressing); };
    parts.greeting = greeting;

    const domain::DeviceID device = context.device;
    std::vector<std::shared_ptr<agent::FramePreprocessing>> preprocessors{
        std::make_shared<agent::PairingPreprocessor>(responder, executor),
        std::make_shared<agent::LocationPreprocessor>(
            [required = state->locationRequired, trusted] { return locationRequiredOf(required, trusted); },
            [](std::optional<domain::DeviceLocation> location) {
              return ignoreLocation(std::move(location));
            }),
        std::make_shared<agent::DelegationPreprocessor>(
            [weak = std::weak_ptr<State>(state), device,
             trusted](wire::Hello hello) -> Async<agent::DelegationAdmission> {
              auto strong = weak.lock();
              if (!strong) co_return agent::DelegationAdmissionCase::direct{};
              co_return co_await admitHello(strong, device, std::move(hello), trusted);
            },
            [capabilities](domain::CapabilitySet granted) { return capabilities->update(granted); },
            [weak = std::weak_ptr<State>(state), device, trusted](std::string code) -> Async<void> {
              if (auto strong = weak.lock()) refusedHello(strong, device, trusted, code);
              co_return;
            }),
        std::make_shared<agent::HandshakePreprocessor>(std::move(parts)),
    };
    auto guard = std::make_shared<wire::IdempotencyGuard>(256, std::chrono::seconds(120),
                                                          [] { return SystemClock::shared().now(); });
    auto loop = agent::SessionLoop::make(executor, compressing, state->services, context, guard, std::move(preprocessors),
                                         capabilities, greeting);
    co_await loop->run();
    co_await state->sessions->unregister(registration);
  }

  static Async<void> leave(std::shared_ptr<security::RevocationCoordinator> revocation, domain::DeviceID device) {
    co_await revocation->revoke(std::move(device), security::RevocationCoordinator::Initiator::device);
  }

  static Async<void> stopAll(std::shared_ptr<State> state) {
    state->listener->stop();
    co_await state->sessions->closeAll();
    co_await state->announcer->stop();
    // A task may start another while it ends (a connection its session): take them until none is left.
    for (;;) {
      std::vector<concurrency::TaskHandle> running;
      {
        std::lock_guard lock(state->tasksMutex);
        running = std::exchange(state->tasks, {});
      }
      if (running.empty()) break;
      for (auto& task : running) task.cancel();
      for (auto& task : running) co_await task.join();
    }
  }
};

AgentUnderTest::AgentUnderTest(Options options) : state_(std::make_shared<State>(options.threads)) {
  // As the program does at its start.
  platform::keepLargeBuffersOutOfTheHeap();
  auto& state = *state_;

  auto base = std::filesystem::temp_directory_path() / "qv-agent-XXXXXX";
  std::string pattern = base.string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary data folder");
  state.folder = pattern;

  const auto executor = state.executor();
  const security::WallClock now = security::systemWallClock();
  state.keys = security::SoftwareKeyPair::generate();
  state.agentID = security::deviceID(state.keys->signingPublicKey());
  state.blocking = concurrency::BlockingIOExecutor::make(executor, "quorvantel.test-agent", 4);
  state.secrets = std::make_shared<platform::SecretStore>(platform::SecretStore::folderIn(state.folder));
  state.trustStore = std::make_shared<security::TrustStore>(
      std::make_shared<security::KeychainTrustStorage>(state.secrets, "Quorvantel Agent", "trusted-devices"), now);
  state.auditLog = std::make_shared<security::SecurityAuditLog>(
      std::make_shared<security::FileAuditStorage>(state.folder / "security-audit.log"),
      security::SecurityAuditLog::agentCapacity, nullptr, now);
  state.invitations = std::make_shared<security::PairingInvitationIssuer>(security::PairingInvitationIssuer::agentLifetime, now);
  state.coordinator = std::make_shared<security::PairingCoordinator>(
      state.invitations, state.trustStore, state.auditLog, security::PairingCoordinator::agentConfirmationTimeout, now);

  state.sessions = agent::SessionRegistry::make(executor);
  state.revocation = security::RevocationCoordinator::make(state.trustStore, state.auditLog, state.sessions, {}, state.blocking);
  state.authorizer = agent::ConnectionAuthorizer::make(executor, state.trustStore, state.auditLog, now, state.blocking);
  state.acceptor = agent::ConnectionAcceptor::make(executor, state.trustStore, state.auditLog,
                                                   agent::ConnectionAcceptor::clampedDeviceLimit(options.deviceLimit), now,
                                                   state.blocking);
  state.pairing = agent::PairingService::make(executor, state.coordinator, agent::PairingService::agentConfirmationTimeout,
                                              state.blocking);
  state.switches = agent::AgentPermissionsRegistry::make(executor, std::make_shared<SwitchesInMemory>(options.switches));
  state.announcer = agent::AgentPermissionsAnnouncer::make(executor, state.switches, state.sessions);
  state.services = std::make_shared<agent::ServiceRegistry>(nullptr, nullptr, state.switches,
                                                            [] { return SystemClock::shared().now(); });
  auto approvals = std::make_shared<agent::DelegationApprovalService>(
      state.trustStore, state.auditLog, now,
      [](domain::DeviceID, std::string) -> Async<void> { co_return; }, state.blocking);
  state.services->registerService(std::make_shared<agent::ControlAgentService>(
      approvals, nullptr,
      [revocation = state.revocation](domain::DeviceID device) { return State::leave(revocation, std::move(device)); },
      std::nullopt, agent::LatencyEchoResponder::make(options.echoesPerSecond, [] { return SystemClock::shared().now(); }),
      [] { return SystemClock::shared().now(); }));
  state.await(state.announcer->start());

  auto tls = security::DeviceTLSIdentity::make(*state.keys, state.agentID.rawValue);
  if (!tls) throw std::runtime_error("the agent key gives no TLS identity");
  std::weak_ptr<State> weak = state_;
  auto parameters = transport::PinnedQUIC::listenerParameters(*tls, [weak](std::span<const std::uint8_t> key) {
    auto strong = weak.lock();
    return strong && strong->decide(key);
  });
  if (!parameters) throw std::runtime_error("the listener refused the agent identity");
  parameters->bindAddress = "127.0.0.1";
  parameters->port = 0;
  // The authoriser's own admission writes the audit trail and the last-seen time, off the QUIC thread.
  parameters->afterDecision = [weak](qv::Bytes key, bool admitted) {
    auto strong = weak.lock();
    if (admitted || !strong || strong->stopped.load()) return;
    strong->track(concurrency::spawn(strong->executor(),
                                     [authorizer = strong->authorizer, key = std::move(key)](CancelToken)
                                         -> Async<void> { co_await authorizer->noteRefusal(key); }));
  };
  auto listener = transport::quic::QuicListener::make(executor, std::move(*parameters));
  if (!listener) throw std::runtime_error("the agent cannot listen on loopback");
  state.listener = *listener;
  state.port = state.listener->port();
  state.track(concurrency::spawn(executor, [strong = state_](CancelToken token) { return State::acceptAll(strong, token); }));
}

AgentUnderTest::~AgentUnderTest() {
  try {
    stop();
  } catch (...) {
    // A harness that cannot stop in time still lets its threads go below.
  }
  state_->threads.finish(std::chrono::seconds(5));
  std::error_code ignored;
  std::filesystem::remove_all(state_->folder, ignored);
}

void AgentUnderTest::stop() {
  if (state_->stopped.exchange(true)) return;
  state_->await(State::stopAll(state_));
}

void AgentUnderTest::run(Async<void> operation, std::chrono::milliseconds limit) {
  state_->await(std::move(operation), limit);
}

std::uint16_t AgentUnderTest::port() const { return state_->port; }
const qv::Bytes& AgentUnderTest::agentKey() const { return state_->keys->signingPublicKey(); }
domain::DeviceID AgentUnderTest::agentID() const { return state_->agentID; }
const std::filesystem::path& AgentUnderTest::dataFolder() const { return state_->folder; }
Executor AgentUnderTest::executor() const { return state_->executor(); }
std::shared_ptr<security::TrustStore> AgentUnderTest::trustStore() const { return state_->trustStore; }

void AgentUnderTest::registerService(std::shared_ptr<agent::AgentService> service) {
  state_->services->registerService(std::move(service));
}

SimulatedDevice AgentUnderTest::trust(SimulatedDevice device, domain::CapabilitySet rights) {
  if (!state_->trustStore->store(device.trusted(rights))) throw std::runtime_error("the trust store did not take the device");
  device.agentKey = agentKey();
  device.host = host();
  device.port = port();
  return device;
}

SimulatedDevice AgentUnderTest::trust(SimulatedDevice device) {
  return trust(std::move(device), domain::CapabilitySet(0x7FF));
}

std::string AgentUnderTest::openPairingWindow() {
  auto invitation = state_->coordinator->invite(state_->keys->signingPublicKey(), state_->keys->agreementPublicKey(),
                                                host() + ":" + std::to_string(port()), {});
  if (!invitation) throw std::runtime_error("no invitation");
  state_->await(state_->authorizer->openPairingWindow(invitation->expiresAt));
  state_->pairingWindowUntil.store(microsecondsOf(invitation->expiresAt));
  auto text = invitation->encoded();
  if (!text) throw std::runtime_error("the invitation has no text form");
  return *text;
}

void AgentUnderTest::closePairingWindow() {
  state_->pairingWindowUntil.store(0);
  state_->await(state_->authorizer->closePairingWindow());
}

namespace {

// Waits until a device has shown the symbols and waits for the owner.
void awaitSymbols(AgentUnderTest::State& state, std::shared_ptr<agent::PairingService> pairing,
                  std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto stage = state.await(pairing->currentStage());
    if (std::holds_alternative<agent::PairingStageCase::awaitingConfirmation>(stage)) return;
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("no device showed the symbols in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void AgentUnderTest::confirmPairing(std::chrono::milliseconds limit) {
  awaitSymbols(*state_, state_->pairing, limit);
  state_->await(state_->pairing->confirmOnMac());
  closePairingWindow();
}

void AgentUnderTest::rejectPairing(std::chrono::milliseconds limit) {
  awaitSymbols(*state_, state_->pairing, limit);
  state_->await(state_->pairing->rejectOnMac());
  closePairingWindow();
}

void AgentUnderTest::revoke(const domain::DeviceID& device) {
  auto revoked = state_->await(state_->revocation->revoke(device, security::RevocationCoordinator::Initiator::mac));
  if (!revoked) throw std::runtime_error("the revocation failed");
}

void AgentUnderTest::setSwitch(domain::AgentAbility ability, bool enabled) {
  state_->await(state_->switches->set(ability, enabled));
}

void AgentUnderTest::setDeviceLimit(std::int64_t limit) { state_->await(state_->acceptor->setSessionLimit(limit)); }

void AgentUnderTest::setLocationRequired(bool required) { state_->locationRequired->store(required); }

std::int64_t AgentUnderTest::sessionCount() { return state_->await(state_->sessions->count()); }

std::int64_t AgentUnderTest::admittedConnections() const {
  return state_->admittedConnections.load();
}

}  // namespace qv::testing
