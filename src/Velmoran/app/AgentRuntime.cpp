// Start and stop sequences, publishing, and the owner's operations on the running agent.
#include "Velmoran/app/AgentRuntime.h"

#include <fmt/format.h>

#include "AgentCore/AgentPermissionsRegistry.h"
#include "AgentCore/MacHardware.h"
#include "Diagnostics/LogRedaction.h"
#include "Diagnostics/LogSubsystem.h"
#include "LocalDiscovery/BonjourDiscovery.h"
#include "TransportKit/PinnedQuic.h"
#include "Velmoran/app/ServiceWiring.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/WireCodec.h"
#include "platform/logging/Logger.h"

namespace qv::app {

using concurrency::Async;
using diagnostics::DiagnosticEvent;
using diagnostics::LogRedaction;

namespace {

// How long the stop waits for closed connections to write their disconnections.
constexpr std::chrono::milliseconds linkWindDown{2000};

const platform::Logger& lifecycleLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::lifecycle));
  return logger;
}

std::string statusSummary(const AgentStatus& status) {
  if (auto* ready = std::get_if<AgentStatusCase::ready>(&status)) return fmt::format("ready on port {}", ready->port);
  if (auto* failed = std::get_if<AgentStatusCase::failed>(&status)) return "failed: " + failed->text;
  return "starting";
}

// Hands every report on and keeps the rights of admitted connections for the runtime.
class RightsKeepingReporting final : public AgentReporting {
 public:
  using Remember = std::function<void(domain::DeviceID, std::shared_ptr<agent::SessionCapabilities>)>;
  RightsKeepingReporting(std::shared_ptr<AgentReporting> base, Remember remember)
      : base_(std::move(base)), remember_(std::move(remember)) {}

  void note(std::string text) override { base_->note(std::move(text)); }
  void notePrivately(std::string text) override { base_->notePrivately(std::move(text)); }
  void statusChanged(AgentStatus status) override { base_->statusChanged(std::move(status)); }
  void storageFailed(std::string note) override { base_->storageFailed(std::move(note)); }
  void identityKnown(domain::DeviceID device, bool isHardwareBacked) override {
    base_->identityKnown(std::move(device), isHardwareBacked);
  }
  void connectionAdmitted(domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights) override {
    remember_(device, rights);
    base_->connectionAdmitted(std::move(device), std::move(rights));
  }
  void countersChanged(std::int64_t devices, std::int64_t sessions) override { base_->countersChanged(devices, sessions); }
  void autostartChanged(agent::AutostartState state) override { base_->autostartChanged(std::move(state)); }
  void permissionsChanged(domain::AgentPermissions permissions) override { base_->permissionsChanged(permissions); }

 private:
  std::shared_ptr<AgentReporting> base_;
  Remember remember_;
};

}  // namespace

std::shared_ptr<AgentRuntime> AgentRuntime::make(const concurrency::Executor& executor, AgentComposition composition,
                                                 std::shared_ptr<AgentReporting> reporting, RuntimeOptions options) {
  return concurrency::makeActor<AgentRuntime>(executor, std::move(composition), std::move(reporting),
                                              std::move(options));
}

AgentRuntime::AgentRuntime(concurrency::Badge<AgentRuntime>, const concurrency::Executor& executor,
                           AgentComposition composition, std::shared_ptr<AgentReporting> reporting,
                           RuntimeOptions options)
    : Actor(executor), composition_(std::move(composition)), reporting_(std::move(reporting)), options_(std::move(options)) {}

AgentRuntime::~AgentRuntime() {
  if (acceptTask_) acceptTask_->cancel();
}

Async<void> AgentRuntime::start() { return onStrand(&AgentRuntime::startOnStrand); }
Async<void> AgentRuntime::stop() { return onStrand(&AgentRuntime::stopOnStrand); }
Async<AgentStatus> AgentRuntime::status() { return onStrand(&AgentRuntime::statusOnStrand); }
Async<std::expected<Invitation, std::string>> AgentRuntime::createInvitation() {
  return onStrand(&AgentRuntime::createInvitationOnStrand);
}
Async<void> AgentRuntime::finishPairing(domain::DeviceID device) {
  return onStrand(&AgentRuntime::finishPairingOnStrand, std::move(device));
}

void AgentRuntime::setStatus(AgentStatus status) {
  if (status == status_) return;
  status_ = status;
  lifecycleLog().notice("status: %{public}s", {platform::publicValue(statusSummary(status_))});
  reporting_->statusChanged(std::move(status));
}

void AgentRuntime::startFailed(std::string logText, std::string message) {
  lifecycleLog().error("start failed: %{public}s", {platform::publicValue(std::move(logText))});
  setStatus(AgentStatusCase::failed{std::move(message)});
}

void AgentRuntime::rememberRights(domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights) {
  std::lock_guard lock(*rightsMutex_);
  connectionRights_.emplace_back(std::move(device), rights);
  while (connectionRights_.size() > rememberedConnections) connectionRights_.erase(connectionRights_.begin());
}

Async<void> AgentRuntime::startOnStrand() {
  auto self = shared_from_this();
  const auto& c = composition_;
  std::weak_ptr<AgentRuntime> weak = self;
  if (!intake_) {
    auto reporting = std::make_shared<RightsKeepingReporting>(
        reporting_, [weak](domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights) {
          if (auto runtime = weak.lock()) runtime->rememberRights(std::move(device), std::move(rights));
        });
    intake_ = std::make_shared<ConnectionIntake>(generalExecutor(), c, reporting, options_.agentName);
  }

  // Identity.
  if (c.storageFailure) {
    reporting_->storageFailed(*c.storageFailure);
    reporting_->note(*c.storageFailure);
  }
  auto identity = c.identity;
  auto loadKeys = [identity]() { return identity->keyPair(); };
  auto work = c.storageWork;
  auto keys = co_await work->run(std::move(loadKeys));
  if (!keys || !*keys) {
    const std::string text = keys ? LogRedaction::describe(keys->error()) : "the device key could not be read";
    startFailed(text, "the device key could not be read");
    co_return;
  }
  auto pair = **keys;
  auto id = identity->deviceID();
  if (!id) {
    startFailed(LogRedaction::describe(id.error()), "the device identifier could not be read");
    co_return;
  }
  deviceID_ = id->rawValue;
  reporting_->identityKnown(*id, false);

  // Request services, registered before anything can connect.
  ServiceWiring wiring{generalExecutor(), c, reporting_,
                       [weak](domain::DeviceID device) -> Async<void> {
                         auto runtime = weak.lock();
                         if (!runtime) co_return;
                         (void)co_await runtime->revoke(std::move(device), true);
                       },
                       [weak](domain::DeviceID device, std::string name) -> Async<void> {
                         auto runtime = weak.lock();
                         if (!runtime) co_return;
                         runtime->reporting_->note("the device " + (name.empty() ? device.rawValue : name) +
                                                   " joined through a delegation");
                         co_return;
                       }};
  co_await registerRequestServices(wiring);

  // Managed processes that outlived the previous run, the notification and build-watch services, the
  // terminal idle time-out, the session-holder adoption and the terminal, AI and Live Activity notifiers
  // join here, in that order.

  // TLS identity.
  auto made = security::DeviceTLSIdentity::make(*pair, deviceID_);
  if (!made) {
    startFailed(LogRedaction::describe(made.error()), "the TLS identity was not created");
    co_return;
  }
  tlsIdentity_ = std::move(*made);

  // Outside reach (presence fleet, candidates, responders, sleep announcer, signal inbox) joins here;
  // it also chooses the port to publish on.

  // The trusted devices are read before publishing, so the listener knows their keys from the first
  // handshake on. This system asks the owner for no local-network decision.
  auto trustStore = c.trustStore;
  auto readDevices = [trustStore]() { return trustStore->allDevices(); };
  (void)co_await work->run(std::move(readDevices));

  auto published = co_await publish(options_.port);
  if (!published) {
    startFailed(published.error(), published.error());
    co_return;
  }

  // The presence fleet's candidates, the wake handler and network-change watching join here.
  auto lifecycle = c.lifecycle;
  co_await lifecycle->start();
  co_await refreshAutostart();
  // The rendezvous announcer joins here.
  permissionsAnnouncer_ = agent::AgentPermissionsAnnouncer::make(generalExecutor(), c.permissions, c.sessions);
  auto announcer = permissionsAnnouncer_;
  co_await announcer->start();
  auto permissions = c.permissions;
  reporting_->permissionsChanged(co_await permissions->current());
  // The service manifest refresh, once now and then every 900 seconds, joins here.
}

Async<std::expected<void, std::string>> AgentRuntime::publish(std::optional<std::uint16_t> port) {
  if (!tlsIdentity_) co_return std::unexpected(std::string("the TLS identity was not created"));
  auto parameters = transport::PinnedQUIC::listenerParameters(*tlsIdentity_, intake_->peerDecision());
  if (!parameters) co_return std::unexpected(std::string("the TLS identity was rejected"));
  parameters->afterDecision = intake_->afterPeerDecision();

  auto publisher = std::make_shared<discovery::ServicePublisher>(generalExecutor(), options_.agentName,
                                                                 domain::DeviceID(deviceID_), agent::MacHardware::model());
  auto bound = co_await publisher->publish(std::move(*parameters), port);
  if (!bound) co_return std::unexpected(std::string("the listener could not be opened"));

  publisher_ = publisher;
  setStatus(AgentStatusCase::ready{*bound});
  reporting_->note(fmt::format("the service is published on port {}", *bound));
  auto diagnosticLog = composition_.diagnostics;
  std::vector<DiagnosticEvent::Detail> details{{"port", std::to_string(*bound), false}};
  co_await diagnosticLog->record(DiagnosticEvent::Level::notable, DiagnosticEvent::Area::lifecycle,
                                 "The agent accepts connections", std::move(details));
  auto intake = intake_;
  auto connections = std::make_shared<concurrency::AsyncStream<std::shared_ptr<transport::LinkConnection>>>(
      publisher->connections());
  acceptTask_ = concurrency::spawn(generalExecutor(), [intake, connections](concurrency::CancelToken token) -> Async<void> {
    co_await intake->acceptConnections(std::move(*connections), token);
  });
  co_return std::expected<void, std::string>{};
}

Async<void> AgentRuntime::stopOnStrand() {
  const auto& c = composition_;
  if (acceptTask_) acceptTask_->cancel();
  // The signal inbox, sleep announcer, screen and network-change watching, relay responder and
  // candidates, rendezvous and AI-session follows and the presence fleet stop here, in that order.
  if (publisher_) publisher_->stop();
  publisher_.reset();
  auto sessions = c.sessions;
  co_await sessions->closeAll();
  // The closed links write their disconnections before the journal is flushed below.
  if (intake_) co_await intake_->waitForLinks(linkWindDown);
  // Terminal sessions are handed to the session holder (or closed), and the attachments folder is
  // emptied, here.
  // Build watching stops here.
  auto lifecycle = c.lifecycle;
  co_await lifecycle->stop();
  // What devices did up to the end is on disk before the process exits.
  auto access = c.accessJournal;
  co_await access->flush();
  lifecycleLog().notice("the agent stopped");
}

Async<std::expected<Invitation, std::string>> AgentRuntime::createInvitationOnStrand() {
  auto* ready = std::get_if<AgentStatusCase::ready>(&status_);
  if (!ready) co_return std::unexpected(std::string("the agent is not ready"));
  const auto& c = composition_;
  auto identity = c.identity;
  auto pair = identity->keyPair();
  if (!pair || !*pair) co_return std::unexpected(std::string("the device key could not be read"));
  const auto& keys = **pair;
  // The rendezvous endpoints join with the rendezvous directory.
  auto invited = c.pairing->invite(keys.signingPublicKey(), keys.agreementPublicKey(),
                                   fmt::format("127.0.0.1:{}", ready->port), domain::RendezvousEndpoints::empty);
  if (!invited) co_return std::unexpected(std::string("the invitation could not be recorded"));
  auto code = invited->encoded();
  if (!code) co_return std::unexpected(std::string("the invitation could not be written"));
  auto window = c.pairingWindow;
  co_await window->open(invited->expiresAt);
  co_return Invitation{std::move(*code), invited->expiresAt};
}

Async<void> AgentRuntime::finishPairingOnStrand(domain::DeviceID device) {
  const auto& c = composition_;
  auto window = c.pairingWindow;
  co_await window->close();
  auto trustStore = c.trustStore;
  auto found = trustStore->device(device);
  if (!found || !*found || (**found).isRevoked) co_return;
  const auto capabilities = (**found).capabilities;
  std::vector<std::shared_ptr<agent::SessionCapabilities>> live;
  {
    std::lock_guard lock(*rightsMutex_);
    for (const auto& [owner, rights] : connectionRights_) {
      if (owner != device) continue;
      if (auto held = rights.lock()) live.push_back(std::move(held));
    }
  }
  for (auto& rights : live) co_await rights->update(capabilities);
}

Async<void> AgentRuntime::endPairing() {
  auto window = composition_.pairingWindow;
  co_await window->close();
  auto pairingService = composition_.pairingService;
  co_await pairingService->cancel();
}

Async<std::expected<void, std::string>> AgentRuntime::revoke(domain::DeviceID device, bool byItself) {
  const auto& c = composition_;
  auto trustStore = c.trustStore;
  auto work = c.storageWork;
  auto findDelegator = [trustStore, device]() -> std::optional<domain::DeviceID> {
    auto found = trustStore->device(device);
    if (!found || !*found) return std::nullopt;
    return (**found).delegatedBy;
  };
  auto delegator = co_await work->run(std::move(findDelegator));
  auto revocation = c.revocation;
  using Initiator = security::RevocationCoordinator::Initiator;
  auto revoked = co_await revocation->revoke(device, byItself ? Initiator::device : Initiator::mac);
  if (delegator && *delegator) {
    wire::WireCodec codec;
    wire::DelegationRevokedEvent event{device.rawValue};
    if (auto payload = codec.encode(event)) {
      auto sessions = c.sessions;
      co_await sessions->send(**delegator, std::move(*payload), wire::MessageType::delegationRevoked);
    }
  }
  if (!revoked) {
    reporting_->notePrivately("the revocation was not saved — the device can return: " +
                              LogRedaction::describe(revoked.error()));
    co_return std::unexpected(LogRedaction::describe(revoked.error()));
  }
  reporting_->note(byItself ? "the device " + device.rawValue + " unpaired itself"
                            : "access for the device " + device.rawValue + " was revoked");
  co_await intake_->refreshCounters();
  co_return std::expected<void, std::string>{};
}

Async<void> AgentRuntime::refreshAutostart() {
  auto lifecycle = composition_.lifecycle;
  auto state = co_await lifecycle->autostartState();
  lifecycleLog().notice("autostart: %{public}s", {platform::publicValue(agent::summary(state))});
  reporting_->autostartChanged(std::move(state));
}

Async<std::expected<agent::AutostartState, std::string>> AgentRuntime::setAutostart(bool enabled) {
  auto lifecycle = composition_.lifecycle;
  auto changed = co_await lifecycle->setAutostart(enabled);
  if (!changed) co_return std::unexpected(LogRedaction::describe(changed.error()));
  reporting_->autostartChanged(*changed);
  co_return *changed;
}

}  // namespace qv::app
