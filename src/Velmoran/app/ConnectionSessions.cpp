// The serving of an admitted connection: its channels, each a registered session loop behind the
// pairing, location, delegation and handshake gates, until the link ends.
#include "AgentCore/MacHardware.h"
#include "AgentCore/journal/AccessJournal.h"
#include "AgentCore/journal/ActivityJournal.h"
#include "AgentCore/updates/AgentInstallation.h"
#include "AgentCore/SessionLoop.h"
#include "Concurrency/Sleep.h"
#include "Diagnostics/DiagnosticLog.h"
#include "NotificationService/ClientPresenceRegistry.h"
#include "SecurityKit/DelegationValidation.h"
#include "TransportKit/CompressingChannel.h"
#include "Velmoran/app/ConnectionAdmitted.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "WireProtocol/Capability.h"
#include "WireProtocol/IdempotencyGuard.h"
#include "domain/AppVersionText.h"

namespace qv::app {

using concurrency::Async;
using diagnostics::DiagnosticEvent;

namespace {

std::vector<std::string> agentCapabilityNames() {
  std::vector<std::string> names;
  for (auto name : wire::Capability::all) names.emplace_back(name);
  return names;
}

}  // namespace

Async<bool> ConnectionIntake::mayOpenChannel(std::shared_ptr<Admitted> admitted) {
  if (!admitted->isTrusted) co_return true;
  if (!co_await isStillTrusted(admitted->device)) co_return false;
  std::optional<wire::Hello> hello;
  {
    std::lock_guard lock(admitted->delegationMutex);
    hello = admitted->delegatedHello;
  }
  if (!hello) co_return true;
  auto acceptor = parts_.acceptor;
  auto admission = co_await acceptor->admitDelegation(admitted->device, std::move(*hello), true);
  co_return !std::holds_alternative<agent::DelegationAdmissionCase::refused>(admission);
}

void ConnectionIntake::watchDelegationExpiry(std::shared_ptr<Admitted> admitted, wire::Hello hello,
                                             Timestamp now, concurrency::Executor executor) {
  std::optional<Timestamp> expiresAt;
  if (hello.delegation) {
    if (auto grant = security::decodeDelegation(hello.delegation->asText())) expiresAt = grant->expiresAt;
  }
  std::lock_guard lock(admitted->delegationMutex);
  admitted->delegatedHello = std::move(hello);
  if (admitted->delegationExpiry) admitted->delegationExpiry->cancel();
  admitted->delegationExpiry.reset();
  if (!expiresAt) return;
  const auto left = std::max(*expiresAt - now, Timestamp::duration::zero());
  std::weak_ptr<transport::NetworkLink> link = admitted->link;
  admitted->delegationExpiry =
      concurrency::spawn(executor, [link, left](concurrency::CancelToken token) -> Async<void> {
        co_await concurrency::sleepFor(std::chrono::duration_cast<std::chrono::nanoseconds>(left), token);
        if (token.stop_requested()) co_return;
        if (auto open = link.lock()) co_await open->close();
      });
}

Async<void> ConnectionIntake::serveLink(std::shared_ptr<ConnectionIntake> self, std::shared_ptr<Admitted> admitted) {
  auto link = admitted->link;
  auto sessions = self->parts_.sessions;
  auto channels = co_await link->incomingChannels();
  while (true) {
    auto next = co_await channels.next();
    if (!next || !*next) break;
    auto channel = std::move(*next);
    // Rights are read again for every channel: a revoked record or a grant that lapsed or lost its
    // issuer ends the connection instead of serving one more session on it.
    if (!co_await self->mayOpenChannel(admitted)) {
      co_await link->close();
      continue;
    }
    std::shared_ptr<transport::Link> asLink = link;
    const auto token = co_await sessions->registerSession(admitted->client, asLink, channel, admitted->greeting);
    co_await self->model_->refreshCounters();
    concurrency::spawn(self->executor_, [self, admitted, channel, token](concurrency::CancelToken) -> Async<void> {
      co_await runSession(self, admitted, channel, token);
    });
  }

  if (admitted->registration) co_await sessions->unregister(*admitted->registration);
  if (admitted->pairingWatch) admitted->pairingWatch->cancel();
  {
    std::lock_guard lock(admitted->delegationMutex);
    if (admitted->delegationExpiry) admitted->delegationExpiry->cancel();
  }
  auto pairingService = self->parts_.pairingService;
  co_await pairingService->connectionClosed(admitted->responder->connection());
  if (!admitted->isTrusted) co_return;
  auto acceptor = self->parts_.acceptor;
  const auto release = co_await acceptor->release(admitted->device);
  if (release != agent::SeatRelease::departed || admitted->isRestricted) co_return;
  auto activity = self->parts_.activityJournal;
  (void)co_await activity->append(wire::AgentJournalEvent::deviceDisconnected, admitted->deviceName, admitted->device);
  auto access = self->parts_.accessJournal;
  co_await access->record(agent::JournalMessageType::deviceDisconnected, admitted->device,
                          agent::AccessOutcomeCase::succeeded{}, std::nullopt);
  auto diagnosticLog = self->parts_.diagnostics;
  std::vector<DiagnosticEvent::Detail> details{
      {"device", admitted->deviceName.value_or(admitted->device.rawValue), false}};
  co_await diagnosticLog->record(DiagnosticEvent::Level::notable, DiagnosticEvent::Area::connection,
                                 "A device disconnected", std::move(details));
  co_await access->flush();
}

Async<void> ConnectionIntake::runSession(std::shared_ptr<ConnectionIntake> self, std::shared_ptr<Admitted> admitted,
                                         std::shared_ptr<transport::Channel> channel,
                                         agent::SessionRegistry::Token token) {
  const auto& parts = self->parts_;
  auto compressing = std::make_shared<transport::CompressingChannel>(channel);

  auto settings = parts.settings;
  const bool isTrusted = admitted->isTrusted;
  auto isRequired = [settings, isTrusted]() -> Async<bool> {
    co_return isTrusted && AgentSettings(settings).requiresDeviceLocation();
  };
  auto access = parts.accessJournal;
  const auto device = admitted->device;
  auto report = [access, device](std::optional<domain::DeviceLocation> location) -> Async<void> {
    agent::AccessOutcome outcome = agent::AccessOutcomeCase::succeeded{};
    if (!location) outcome = agent::AccessOutcomeCase::denied{};
    agent::AccessSubject subject;
    subject.location = location;
    std::optional<agent::AccessSubject> stated;
    if (location) stated = std::move(subject);
    co_await access->record(agent::JournalMessageType::locationStated, device, std::move(outcome), std::move(stated),
                            agent::AccessProvenance::claimed, std::nullopt);
  };
  auto acceptor = parts.acceptor;
  auto sessions = parts.sessions;
  auto clock = parts.clock;
  std::weak_ptr<Admitted> weakAdmitted = admitted;
  auto admit = [acceptor, device, isTrusted, clock, weakAdmitted,
                executor = self->executor_](wire::Hello hello) -> Async<agent::DelegationAdmission> {
    auto admission = co_await acceptor->admitDelegation(device, hello, isTrusted);
    if (std::holds_alternative<agent::DelegationAdmissionCase::delegated>(admission)) {
      if (auto held = weakAdmitted.lock()) watchDelegationExpiry(held, std::move(hello), clock(), executor);
    }
    co_return admission;
  };
  auto rights = admitted->rights;
  auto grant = [rights](domain::CapabilitySet capabilities) -> Async<void> { co_await rights->update(capabilities); };
  auto refused = [sessions, device, isTrusted, executor = self->executor_](std::string code) -> Async<void> {
    if (code != agent::ConnectionErrorCode::accessRevoked || !isTrusted) co_return;
    // Revoked while connected: every connection of the device ends, this one with the rest, once
    // this one's refusal has left.
    auto terminate = [sessions, device](concurrency::CancelToken) -> Async<void> {
      co_await sessions->terminateSessions(device);
    };
    concurrency::spawn(executor, std::move(terminate));
  };

  agent::HandshakePreprocessor::Parts handshake;
  auto identity = parts.identity;
  handshake.agentID = [identity]() -> Async<std::string> {
    auto id = identity->deviceID();
    co_return id ? id->rawValue : std::string();
  };
  handshake.agentName = self->agentName_;
  handshake.appVersion = domain::AppVersionText::text(agent::AgentInstallation::runningApp());
  handshake.capabilities = agentCapabilityNames();
  handshake.granted = [rights]() -> Async<domain::CapabilitySet> { co_return co_await rights->current(); };
  handshake.rendezvous = [reachability = parts.reachability]() { return reachability->endpoints(); };
  auto permissions = parts.permissions;
  handshake.permissions = [permissions]() -> Async<std::optional<domain::AgentPermissions>> {
    co_return co_await permissions->current();
  };
  handshake.compressionRequested = [compressing]() -> Async<void> {
    compressing->compressOutgoing();
    co_return;
  };
  handshake.greeting = admitted->greeting;

  std::vector<std::shared_ptr<agent::FramePreprocessing>> preprocessors{
      std::make_shared<agent::PairingPreprocessor>(*admitted->responder, self->executor_),
      std::make_shared<agent::LocationPreprocessor>(std::move(isRequired), std::move(report)),
      std::make_shared<agent::DelegationPreprocessor>(std::move(admit), std::move(grant), std::move(refused)),
      std::make_shared<agent::HandshakePreprocessor>(std::move(handshake))};
  auto idempotency = std::make_shared<wire::IdempotencyGuard>(idempotencyWindow, idempotencyRetention,
                                                              [clock] { return clock(); });
  auto loop = agent::SessionLoop::make(self->executor_, compressing, parts.services, admitted->context, idempotency,
                                       std::move(preprocessors), admitted->rights, admitted->greeting);
  co_await loop->run();

  co_await sessions->unregister(token);
  // A device whose last session ended no longer shows its app: its pushes are no longer held back.
  const auto remaining = co_await sessions->sessionCount(device);
  if (auto presence = parts.clientPresence(); remaining == 0 && presence) presence->forget(device);
  auto model = self->model_;
  co_await model->refreshCounters();
  co_await model->note("a client disconnected");
}

}  // namespace qv::app
