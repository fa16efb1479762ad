// An agent model over real services (in-memory stores, a temporary folder for workspaces) and fakes for
// the terminal sessions and the login item, run on a background context.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AgentCore/workspaces/FolderBookmarks.h"
#include "Concurrency/Sleep.h"
#include "Diagnostics/DiagnosticStorage.h"
#include "FileService/WorkspaceStorage.h"
#include "SecurityKit/Pairing.h"
#include "Velmoran/model/AgentModel.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::app::testing {

// AI sessions whose live count the test sets; every count asked, stop and hand-off is kept.
class FakeAISessions final : public AISessionsPort {
 public:
  concurrency::Async<std::int64_t> liveCount() override {
    ++counted;
    co_return live.load();
  }
  concurrency::Async<void> stopSessions(domain::WorkspaceID workspace) override {
    std::lock_guard lock(mutex);
    stoppedIn.push_back(workspace);
    co_return;
  }
  concurrency::Async<bool> continueInTerminal(domain::AISessionID) override { co_return handsOver.load(); }
  concurrency::Async<std::vector<ai::TerminalHandoffOption>> handoffOptions() override {
    std::lock_guard lock(mutex);
    co_return options;
  }
  concurrency::AsyncStream<domain::AISessionEvent> events() override {
    auto [events, feed] = concurrency::AsyncStream<domain::AISessionEvent>::makeStream();
    std::lock_guard lock(mutex);
    feeds.push_back(feed);
    return std::move(events);
  }
  void announce(domain::AISessionEvent event) {
    std::lock_guard lock(mutex);
    for (const auto& feed : feeds) feed.yield(event);
  }
  std::atomic<std::int64_t> live{0};
  std::atomic<int> counted{0};
  std::atomic<bool> handsOver{false};
  std::mutex mutex;
  std::vector<domain::WorkspaceID> stoppedIn;
  std::vector<ai::TerminalHandoffOption> options;
  std::vector<concurrency::AsyncStream<domain::AISessionEvent>::Continuation> feeds;
};

class FakeTerminals final : public TerminalSessionsPort {
 public:
  concurrency::Async<std::int64_t> liveCount() override { co_return live.load(); }
  concurrency::Async<void> setIdleTimeout(IdleTimeout timeout) override {
    std::lock_guard lock(mutex);
    idleTimeouts.push_back(timeout);
    co_return;
  }
  concurrency::Async<void> closeSessions(domain::WorkspaceID workspace) override {
    std::lock_guard lock(mutex);
    closedIn.push_back(workspace);
    live = 0;
    co_return;
  }
  concurrency::Async<void> closeAll() override {
    ++closedAll;
    live = 0;
    co_return;
  }
  concurrency::Async<std::vector<contracts::TerminalSessionDTO>> sessions() override {
    std::lock_guard lock(mutex);
    co_return listed;
  }
  concurrency::Async<bool> close(domain::TerminalSessionID session) override {
    std::lock_guard lock(mutex);
    co_return std::erase_if(listed, [&session](const auto& each) { return each.id == session.rawValue; }) > 0;
  }
  concurrency::AsyncStream<contracts::TerminalSessionStateEvent> stateEvents() override {
    auto [events, feed] = concurrency::AsyncStream<contracts::TerminalSessionStateEvent>::makeStream();
    std::lock_guard lock(mutex);
    feeds.push_back(feed);
    return std::move(events);
  }
  // Tells every follower that a session changed.
  void announce(contracts::TerminalSessionStateEvent event) {
    std::lock_guard lock(mutex);
    for (const auto& feed : feeds) feed.yield(event);
  }
  std::vector<contracts::TerminalSessionDTO> listed;
  std::vector<concurrency::AsyncStream<contracts::TerminalSessionStateEvent>::Continuation> feeds;
  std::atomic<std::int64_t> live{0};
  std::atomic<int> closedAll{0};
  std::mutex mutex;
  std::vector<IdleTimeout> idleTimeouts;
  std::vector<domain::WorkspaceID> closedIn;
};

// The trust list in memory, whose saves can be made to fail.
// Holders of other versions as the test sets them; what was retired is recorded.
class FakePreviousHolders final : public PreviousHoldersPort {
 public:
  concurrency::Async<std::vector<terminal::PreviousHolder>> find(std::vector<terminal::PreviousHolder>) override {
    std::lock_guard lock(mutex);
    co_return running;
  }
  concurrency::Async<void> retire(std::vector<terminal::PreviousHolder> holders) override {
    std::lock_guard lock(mutex);
    retired.insert(retired.end(), holders.begin(), holders.end());
    running.clear();
    co_return;
  }
  std::mutex mutex;
  std::vector<terminal::PreviousHolder> running;
  std::vector<terminal::PreviousHolder> retired;
};

class FlakyTrustStorage final : public security::TrustStorage {
 public:
  std::expected<std::vector<security::TrustedDevice>, security::TrustStorageFailure> load() override {
    return memory.load();
  }
  std::expected<void, security::TrustStorageFailure> save(const std::vector<security::TrustedDevice>& devices) override {
    if (failSaves) return std::unexpected(security::TrustStorageFailure::keychain(-25300));
    return memory.save(devices);
  }
  security::InMemoryTrustStorage memory;
  std::atomic<bool> failSaves{false};
};

// The registry's workspaces as a listing shows them.
class RegistryListing final : public WorkspaceListingPort {
 public:
  explicit RegistryListing(std::shared_ptr<agent::WorkspaceRegistry> registry) : registry_(std::move(registry)) {}
  concurrency::Async<std::optional<std::vector<contracts::WorkspaceDTO>>> listWorkspaces() override {
    ++listings;
    std::vector<contracts::WorkspaceDTO> listed;
    for (const auto& workspace : registry_->workspaces()) {
      contracts::WorkspaceDTO dto;
      dto.id = workspace.id.rawValue;
      dto.displayName = workspace.displayName;
      dto.isWritable = workspace.policy.base == domain::AccessMode::readWrite;
      if (!workspace.policy.rules.empty()) {
        dto.accessRules.emplace();
        for (const auto& rule : workspace.policy.rules) {
          dto.accessRules->push_back({rule.components, rule.mode == domain::AccessMode::readWrite});
        }
      }
      if (!workspace.allowsExport) dto.allowsExport = false;
      listed.push_back(std::move(dto));
    }
    co_return listed;
  }
  std::atomic<int> listings{0};

 private:
  std::shared_ptr<agent::WorkspaceRegistry> registry_;
};

class FakeAutostart final : public agent::AutostartControlling {
 public:
  concurrency::Async<agent::AutostartState> currentState() override { co_return state; }
  concurrency::Async<std::expected<void, agent::AutostartFailure>> setEnabled(bool enabled) override {
    requests.push_back(enabled);
    if (failure) co_return std::unexpected(*failure);
    state = enabled ? agent::AutostartState(agent::AutostartStateCase::enabled{})
                    : agent::AutostartState(agent::AutostartStateCase::disabled{});
    co_return std::expected<void, agent::AutostartFailure>();
  }
  agent::AutostartState state = agent::AutostartStateCase::disabled{};
  std::optional<agent::AutostartFailure> failure;
  std::vector<bool> requests;
};

class NoSleep final : public agent::SleepPreventing {
 public:
  concurrency::Async<void> prevent(std::string, agent::WakefulnessScope) override {
    ++prevents;
    co_return;
  }
  concurrency::Async<void> allow() override {
    ++allows;
    co_return;
  }
  std::atomic<int> prevents{0};
  std::atomic<int> allows{0};
};

class NoWake final : public agent::WakeNotifying, public agent::ScreenSleepNotifying {
 public:
  concurrency::AsyncStream<agent::SystemWake> wakes() override {
    return concurrency::AsyncStream<agent::SystemWake>::makeStream().first;
  }
  concurrency::AsyncStream<bool> screenSleepChanges() override {
    return concurrency::AsyncStream<bool>::makeStream().first;
  }
};

// A control channel that keeps every frame sent on it.
class RecordingChannel final : public transport::Channel {
 public:
  transport::ChannelPurpose purpose() const override { return transport::ChannelPurpose::control; }
  transport::FrameInbound inbound() const override { return transport::FrameInbound(nullptr); }
  concurrency::Async<transport::SendResult> send(wire::Frame frame) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(frame));
    co_return transport::SendResult();
  }
  concurrency::Async<void> close() override { co_return; }
  std::vector<wire::Frame> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<wire::Frame> sent_;
};

class IdleLink final : public transport::Link {
 public:
  domain::DeviceID remoteDevice() const override { return domain::DeviceID{"peer"}; }
  concurrency::AsyncStream<domain::NetworkPath> path() override {
    return concurrency::AsyncStream<domain::NetworkPath>::makeStream().first;
  }
  wire::ProtocolLimits limits() const override { return wire::ProtocolLimits::agentDefault; }
  concurrency::Async<std::expected<std::shared_ptr<transport::Channel>, transport::TransportError>> openChannel(
      transport::ChannelPurpose) override {
    co_return std::unexpected(transport::TransportError(transport::TransportErrorCase::closed{}));
  }
  concurrency::Async<void> close() override { co_return; }
};

struct ModelFixture : ::testing::Test {
  qv::testing::BackgroundContext background;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  security::WallClock now = [clock = clock] { return clock->now(); };
  std::shared_ptr<platform::InMemorySettingsStore> settings = std::make_shared<platform::InMemorySettingsStore>();
  std::shared_ptr<const security::SoftwareKeyPair> agentKeys = security::SoftwareKeyPair::generate();
  std::shared_ptr<security::DeviceIdentity> identity =
      std::make_shared<security::DeviceIdentity>(std::make_shared<security::InMemoryKeyStore>(agentKeys));
  std::shared_ptr<FlakyTrustStorage> trustStorage = std::make_shared<FlakyTrustStorage>();
  std::shared_ptr<security::TrustStore> trust = std::make_shared<security::TrustStore>(trustStorage, now);
  std::shared_ptr<security::InMemoryAuditStorage> auditStorage = std::make_shared<security::InMemoryAuditStorage>();
  std::shared_ptr<security::SecurityAuditLog> audit =
      std::make_shared<security::SecurityAuditLog>(auditStorage, 1000, nullptr, now);
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking =
      concurrency::BlockingIOExecutor::make(background.executor(), "quorvantel.test-model", 2);
  std::shared_ptr<security::PairingCoordinator> coordinator = std::make_shared<security::PairingCoordinator>(
      std::make_shared<security::PairingInvitationIssuer>(security::PairingInvitationIssuer::agentLifetime, now), trust,
      audit, security::PairingCoordinator::agentConfirmationTimeout, now);
  std::shared_ptr<agent::PairingService> pairingService =
      agent::PairingService::make(background.executor(), coordinator, std::chrono::seconds(30), blocking);
  std::shared_ptr<agent::ConnectionAuthorizer> authorizer =
      agent::ConnectionAuthorizer::make(background.executor(), trust, audit, now, blocking);
  std::shared_ptr<agent::ConnectionAcceptor> acceptor =
      agent::ConnectionAcceptor::make(background.executor(), trust, audit, 1, now, blocking);
  std::shared_ptr<agent::SessionRegistry> sessions =
      agent::SessionRegistry::make(background.executor(), std::chrono::milliseconds(50));
  std::shared_ptr<security::RevocationCoordinator> revocation =
      security::RevocationCoordinator::make(trust, audit, sessions, {}, blocking);
  std::shared_ptr<NoSleep> sleep = std::make_shared<NoSleep>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<NoWake> wake = std::make_shared<NoWake>();
  std::shared_ptr<agent::AgentLifecycle> lifecycle =
      agent::AgentLifecycle::make(background.executor(), sleep, autostart, wake, wake, true);
  std::shared_ptr<agent::AgentPermissionsRegistry> permissions = agent::AgentPermissionsRegistry::make(
      background.executor(), std::make_shared<agent::UserDefaultsPermissionsStorage>(settings));
  std::shared_ptr<files::SystemFileSystem> fileSystem = std::make_shared<files::SystemFileSystem>();
  std::shared_ptr<files::InMemoryWorkspaceStorage> workspaceStorage = std::make_shared<files::InMemoryWorkspaceStorage>();
  std::shared_ptr<agent::WorkspaceRegistry> workspaces = std::make_shared<agent::WorkspaceRegistry>(
      workspaceStorage, std::make_shared<agent::FolderBookmarks>(), fileSystem);
  std::shared_ptr<agent::InMemoryAccessJournalStorage> accessStorage =
      std::make_shared<agent::InMemoryAccessJournalStorage>(*clock);
  std::shared_ptr<agent::AccessJournal> accessJournal = agent::AccessJournal::make(
      background.executor(), accessStorage, agent::AccessJournalLimits{30, 1000}, true,
      [](domain::DeviceID) -> concurrency::Async<std::optional<std::string>> { co_return std::nullopt; },
      std::chrono::seconds(60), *clock, blocking);
  std::shared_ptr<diagnostics::DiagnosticLog> diagnosticLog = diagnostics::DiagnosticLog::make(
      background.executor(), std::make_shared<diagnostics::InMemoryDiagnosticStorage>(*clock), {}, false, blocking);
  std::shared_ptr<FakeTerminals> terminals = std::make_shared<FakeTerminals>();
  std::shared_ptr<FakeAISessions> aiSessions = std::make_shared<FakeAISessions>();
  std::shared_ptr<FakePreviousHolders> previousHolders = std::make_shared<FakePreviousHolders>();
  qv::test::TemporaryFolder folder;
  std::shared_ptr<AgentModel> model;

  AgentModelServices services() {
    AgentModelServices parts;
    parts.settings = settings;
    parts.identity = identity;
    parts.trustStore = trust;
    parts.auditLog = audit;
    parts.pairing = coordinator;
    parts.pairingService = pairingService;
    parts.authorizer = authorizer;
    parts.acceptor = acceptor;
    parts.sessions = sessions;
    parts.revocation = revocation;
    parts.lifecycle = lifecycle;
    parts.permissions = permissions;
    parts.workspaces = workspaces;
    parts.pathGuard = std::make_shared<agent::PathGuard>(fileSystem);
    parts.accessJournal = accessJournal;
    parts.diagnostics = diagnosticLog;
    parts.diagnosticsLocation = folder.path() / "diagnostics";
    parts.terminals = terminals;
    parts.aiSessions = aiSessions;
    parts.previousHolders = previousHolders;
    parts.blocking = blocking;
    parts.clock = clock.get();
    parts.timeOfDay = [](Timestamp at) { return std::to_string(floorSeconds(at) % 100000); };
    parts.dateAndTime = [](Timestamp at) { return "T" + std::to_string(floorSeconds(at)); };
    return parts;
  }

  void SetUp() override { model = AgentModel::make(background.executor(), services()); }
  void TearDown() override {
    background.await(model->endPairing());
    model.reset();
  }

  template <class T>
  T await(concurrency::Async<T> operation) {
    return background.await(std::move(operation));
  }
  std::shared_ptr<const AgentSnapshot> state() { return model->snapshot(); }
  // The note texts, newest first, without their times.
  std::vector<std::string> notes() {
    std::vector<std::string> texts;
    for (const auto& line : state()->recentEvents) texts.push_back(line.substr(line.find("  ") + 2));
    return texts;
  }
  // Waits (without a timed assertion on speed) until the condition holds or gives up after a long while.
  template <class Condition>
  bool eventually(Condition condition) {
    for (int round = 0; round < 2000; ++round) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  // A trusted device with the given capabilities, paired directly or through `delegatedBy`.
  security::TrustedDevice trustDevice(std::string name, std::optional<domain::DeviceID> delegatedBy = std::nullopt) {
    auto keys = security::SoftwareKeyPair::generate();
    security::TrustedDevice device;
    device.id = security::deviceID(keys->signingPublicKey().span());
    device.displayName = std::move(name);
    device.signingPublicKey = keys->signingPublicKey();
    device.agreementPublicKey = keys->agreementPublicKey();
    device.pairedAt = clock->now();
    device.capabilities = domain::CapabilitySet::all;
    device.delegatedBy = delegatedBy;
    EXPECT_TRUE(trust->store(device).has_value());
    return device;
  }

  struct LiveSession {
    std::shared_ptr<agent::ClientSession> session;
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    agent::SessionRegistry::Token token;
  };
  std::shared_ptr<concurrency::TaskRegistry<domain::DeviceID>> tasks =
      concurrency::TaskRegistry<domain::DeviceID>::make(background.executor());
  LiveSession connect(const domain::DeviceID& device) {
    LiveSession live;
    live.session = agent::ClientSession::make(
        background.executor(), agent::SessionContext::make(device, domain::CapabilitySet::all, agent::ConnectionID{}),
        domain::ProtocolVersion::current, tasks);
    live.token = await(sessions->registerSession(live.session, std::make_shared<IdleLink>(), live.channel, nullptr));
    return live;
  }
};

}  // namespace qv::app::testing
