// The agent model's state, its publication as snapshots, and the owner's operations.
#include "Velmoran/model/AgentModel.h"

#include "Concurrency/Sleep.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "Diagnostics/LogSubsystem.h"
#include "Velmoran/model/DatabaseConnectionsModel.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/WireCodec.h"
#include "core/Enum.h"
#include "core/Uuid.h"

namespace qv::app {

using concurrency::Async;

namespace {

template <class Failure>
std::string describeFailure(const Failure& failure) {
  return qv::describe(errorInfo(failure));
}

std::string describeFailure(const agent::RegistryFailure& failure) {
  return std::visit([](const auto& error) { return qv::describe(errorInfo(error)); }, failure);
}

StartAtLoginView startAtLoginView(const agent::AutostartState& state) {
  StartAtLoginView view;
  view.summary = agent::summary(state);
  if (std::holds_alternative<agent::AutostartStateCase::enabled>(state)) {
    view.state = StartAtLoginState::enabled;
  } else if (std::holds_alternative<agent::AutostartStateCase::requiresApproval>(state)) {
    view.state = StartAtLoginState::requiresApproval;
  } else if (const auto* unavailable = std::get_if<agent::AutostartStateCase::unavailable>(&state)) {
    view.state = StartAtLoginState::unavailable;
    view.reason = unavailable->reason;
  } else {
    view.state = StartAtLoginState::disabled;
  }
  return view;
}

SettingsView settingsView(const AgentSettings& settings) {
  return {settings.idleTimeout(),           settings.keepsScreenUnlocked(),  settings.deviceLimit(),
          settings.requiresDeviceLocation(), settings.accessJournalEnabled(), settings.diagnosticsDetailed()};
}

std::string uppercaseUuid(const qv::Uuid& id) {
  std::string text = id.text();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string joined(const std::vector<std::string>& components) {
  std::string path;
  for (const auto& component : components) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

}  // namespace

// --- Front end ---

namespace {

// Starts each owner action as a task of its own that holds the model until the action ends.
class ModelFrontEnd final : public AgentFrontEnd {
 public:
  explicit ModelFrontEnd(std::shared_ptr<AgentModel> model) : model_(std::move(model)) {}

  std::shared_ptr<const AgentSnapshot> snapshot() const override { return model_->snapshot(); }
  SnapshotSubscription subscribe(SnapshotHandler handler) override { return model_->subscribe(std::move(handler)); }

  void createInvitation() override {
    run([](AgentModel& model) { return model.createInvitation(); });
  }
  void createInvitationThen(std::function<void()> finished) override {
    auto body = [model = model_, finished = std::move(finished)]() -> Async<void> {
      co_await model->createInvitation();
      if (finished) finished();
    };
    asio::co_spawn(model_->strand(), std::move(body), asio::detached);
  }
  void endPairing() override {
    run([](AgentModel& model) { return model.endPairing(); });
  }
  void confirmPairing() override {
    run([](AgentModel& model) { return model.confirmPairing(); });
  }
  void rejectPairing() override {
    run([](AgentModel& model) { return model.rejectPairing(); });
  }
  void revokeDevice(domain::DeviceID device) override {
    run([device](AgentModel& model) { return model.revoke(device, false); });
  }
  void setDeviceName(domain::DeviceID device, std::optional<std::string> name) override {
    run([device, name](AgentModel& model) { return model.setDeviceName(device, name); });
  }
  void setTerminalIdleTimeout(IdleTimeout timeout) override {
    // The setting is stored before the call returns; the service learns it in the task.
    model_->settings().setIdleTimeout(timeout);
    run([timeout](AgentModel& model) { return model.setTerminalIdleTimeout(timeout); });
  }
  void setKeepsScreenUnlocked(bool keeps) override {
    model_->settings().setKeepsScreenUnlocked(keeps);
    run([keeps](AgentModel& model) { return model.setKeepsScreenUnlocked(keeps); });
  }
  void setDeviceLimit(std::int64_t limit) override {
    model_->settings().setDeviceLimit(limit);
    run([limit](AgentModel& model) { return model.setDeviceLimit(limit); });
  }
  void setRequiresDeviceLocation(bool required) override {
    if (!model_->settings().setRequiresDeviceLocation(required)) return;
    run([required](AgentModel& model) { return model.locationRequirementChanged(required); });
  }
  void setAbility(domain::AgentAbility ability, bool enabled) override {
    run([ability, enabled](AgentModel& model) { return model.setAbility(ability, enabled); });
  }
  void setStartAtLogin(bool enabled) override {
    run([enabled](AgentModel& model) { return model.setStartAtLogin(enabled); });
  }
  void refreshStartAtLogin() override {
    run([](AgentModel& model) { return model.refreshAutostart(); });
  }
  void refreshHostPermissions() override {
    run([](AgentModel& model) { return model.refreshHostPermissions(); });
  }
  void requestHostPermission(HostPermission permission) override {
    run([permission](AgentModel& model) { return model.requestHostPermission(permission); });
  }
  void openHostPermissionSettings(HostPermission permission) override {
    run([permission](AgentModel& model) { return model.openHostPermissionSettings(permission); });
  }
  void finishPermissionsIntroduction() override {
    run([](AgentModel& model) { return model.finishPermissionsIntroduction(); });
  }
  void setAccessFilter(agent::AccessQuery filter) override {
    run([filter](AgentModel& model) { return model.setAccessFilter(filter); });
  }
  void setAccessJournalEnabled(bool enabled) override {
    model_->settings().setAccessJournalEnabled(enabled);
    run([enabled](AgentModel& model) { return model.setAccessJournalEnabled(enabled); });
  }
  void exportAccessJournal(ExportHandler done) override {
    auto body = [model = model_, done = std::move(done)]() -> Async<void> {
      std::string text = co_await model->accessJournalExport();
      if (done) done(std::move(text));
    };
    asio::co_spawn(model_->strand(), std::move(body), asio::detached);
  }
  void setDiagnosticsDetailed(bool detailed) override {
    model_->settings().setDiagnosticsDetailed(detailed);
    run([detailed](AgentModel& model) { return model.setDiagnosticsDetailed(detailed); });
  }
  std::filesystem::path diagnosticsLogPath() const override { return model_->diagnosticsLogPath(); }
  void addWorkspace(std::filesystem::path folder) override {
    run([folder](AgentModel& model) { return model.addWorkspace(folder); });
  }
  void setWorkspaceWritable(bool writable, domain::WorkspaceID workspace) override {
    run([writable, workspace](AgentModel& model) { return model.setWorkspaceWritable(writable, workspace); });
  }
  void setWorkspaceAllowsExport(bool allowed, domain::WorkspaceID workspace) override {
    run([allowed, workspace](AgentModel& model) { return model.setWorkspaceAllowsExport(allowed, workspace); });
  }
  void addAccessRule(std::filesystem::path folder, domain::WorkspaceID workspace, bool writable) override {
    run([folder, workspace, writable](AgentModel& model) { return model.addAccessRule(folder, workspace, writable); });
  }
  void removeAccessRule(std::vector<std::string> components, domain::WorkspaceID workspace) override {
    run([components, workspace](AgentModel& model) { return model.removeAccessRule(components, workspace); });
  }
  void removeWorkspace(domain::WorkspaceID workspace) override {
    run([workspace](AgentModel& model) { return model.removeWorkspace(workspace); });
  }
  void refreshNodes(std::function<void()> finished) override {
    runThen([](AgentModel& model) { return model.refreshNodes(); }, std::move(finished));
  }
  void checkNodeSpeeds(std::function<void()> finished) override {
    runThen([](AgentModel& model) { return model.checkNodeSpeeds(); }, std::move(finished));
  }

 private:
  template <class Action>
  void run(Action action) {
    auto body = [model = model_, action = std::move(action)]() -> Async<void> { co_await action(*model); };
    asio::co_spawn(model_->strand(), std::move(body), asio::detached);
  }
  template <class Action>
  void runThen(Action action, std::function<void()> finished) {
    auto body = [model = model_, action = std::move(action), finished = std::move(finished)]() -> Async<void> {
      co_await action(*model);
      if (finished) finished();
    };
    asio::co_spawn(model_->strand(), std::move(body), asio::detached);
  }

  std::shared_ptr<AgentModel> model_;
};

}  // namespace

// --- Construction and publication ---

std::shared_ptr<AgentModel> AgentModel::make(const concurrency::Executor& executor, AgentModelServices services) {
  return concurrency::makeActor<AgentModel>(executor, std::move(services));
}

AgentModel::AgentModel(concurrency::Badge<AgentModel>, const concurrency::Executor& executor,
                       AgentModelServices services)
    : Actor(executor),
      services_(std::move(services)),
      launchedAt_(services_.clock->now()),
      log_(std::string(diagnostics::LogSubsystem::agent), std::string(diagnostics::LogCategory::lifecycle)) {
  state_.storageFailure = services_.storageFailure;
  state_.settings = settingsView(settings());
  published_ = std::make_shared<const AgentSnapshot>(state_);
}

AgentModel::~AgentModel() {
  if (pairingTask_) pairingTask_->cancel();
  if (terminalObservationTask_) terminalObservationTask_->cancel();
  if (aiObservationTask_) aiObservationTask_->cancel();
}

std::shared_ptr<const AgentSnapshot> AgentModel::snapshot() const {
  std::lock_guard lock(publishedMutex_);
  return published_;
}

SnapshotSubscription AgentModel::subscribe(AgentFrontEnd::SnapshotHandler handler) {
  auto shared = std::make_shared<AgentFrontEnd::SnapshotHandler>(std::move(handler));
  std::uint64_t key = 0;
  {
    std::lock_guard lock(publishedMutex_);
    key = nextSubscriber_++;
    subscribers_.emplace(key, shared);
  }
  // The current snapshot comes first, on the strand like every later one.
  enqueue([weak = weak_from_this(), shared] {
    if (auto self = weak.lock()) (*shared)(self->snapshot());
  });
  return SnapshotSubscription([weak = weak_from_this(), key] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->publishedMutex_);
      self->subscribers_.erase(key);
    }
  });
}

std::shared_ptr<AgentFrontEnd> AgentModel::frontEnd() { return std::make_shared<ModelFrontEnd>(shared_from_this()); }

void AgentModel::publish() {
  // Settings may also change from a front end's thread before its task runs; read them afresh.
  state_.settings = settingsView(settings());
  state_.recentEvents = recentEvents_.lines();
  std::vector<std::shared_ptr<AgentFrontEnd::SnapshotHandler>> handlers;
  std::shared_ptr<const AgentSnapshot> next;
  {
    std::lock_guard lock(publishedMutex_);
    if (*published_ == state_) return;
    next = std::make_shared<const AgentSnapshot>(state_);
    published_ = next;
    for (const auto& [key, handler] : subscribers_) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) (*handler)(next);
}

template <class Closure>
Async<std::optional<std::invoke_result_t<Closure&>>> AgentModel::blocking(Closure closure) {
  auto result = co_await services_.blocking->run(std::move(closure));
  if (!result) co_return std::nullopt;
  co_return std::move(*result);
}

// --- Status and identity ---

Async<void> AgentModel::setStatus(AgentStatus status) { return onStrand(&AgentModel::setStatusOnStrand, status); }

void AgentModel::setStatusOnStrand(AgentStatus status) {
  if (status == state_.status) return;
  if (const auto* ready = std::get_if<AgentStatusCase::ready>(&status)) {
    log_.notice("ready, port %{public}hu", {platform::publicValue(std::to_string(ready->port))});
  } else if (const auto* failed = std::get_if<AgentStatusCase::failed>(&status)) {
    log_.error("failed: %{private}s", {platform::privateValue(failed->text)});
  } else {
    log_.notice("starting");
  }
  state_.status = std::move(status);
  publish();
}

Async<void> AgentModel::reportStartFailure(ErrorInfo error) {
  return onStrand(&AgentModel::reportStartFailureOnStrand, std::move(error));
}

Async<void> AgentModel::reportStartFailureOnStrand(ErrorInfo error) {
  std::string text = qv::describe(error);
  log_.error("start failed: %{public}s", {platform::publicValue(text)});
  setStatusOnStrand(AgentStatusCase::failed{text});
  co_return;
}

Async<void> AgentModel::setIdentity(std::string deviceID, bool isHardwareBacked) {
  return onStrand(&AgentModel::setIdentityOnStrand, std::move(deviceID), isHardwareBacked);
}

void AgentModel::setIdentityOnStrand(std::string deviceID, bool isHardwareBacked) {
  state_.deviceID = std::move(deviceID);
  state_.isHardwareBacked = isHardwareBacked;
  publish();
}

Async<void> AgentModel::setStorageFailure(std::optional<std::string> note) {
  return onStrand(&AgentModel::setStorageFailureOnStrand, std::move(note));
}

void AgentModel::setStorageFailureOnStrand(std::optional<std::string> note) {
  state_.storageFailure = std::move(note);
  publish();
}

Async<void> AgentModel::setGitVersion(std::optional<std::string> version) {
  return onStrand(&AgentModel::setGitVersionOnStrand, std::move(version));
}

void AgentModel::setGitVersionOnStrand(std::optional<std::string> version) {
  const bool missing = !version;
  state_.gitVersion = std::move(version);
  if (missing) addNote("git was not found: repository operations are unavailable", false);
  publish();
}

Async<void> AgentModel::setWorkspaceListing(std::shared_ptr<WorkspaceListingPort> listing) {
  return onStrand(&AgentModel::setWorkspaceListingOnStrand, std::move(listing));
}

Async<void> AgentModel::setManagedProcesses(std::shared_ptr<ActiveWorkPort> processes) {
  return onStrand(&AgentModel::setManagedProcessesOnStrand, std::move(processes));
}

Async<void> AgentModel::admitConnection(domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights) {
  return onStrand(&AgentModel::admitConnectionOnStrand, std::move(device), std::move(rights));
}

void AgentModel::admitConnectionOnStrand(domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights) {
  connectionRights_.push_back({std::move(device), std::move(rights)});
  if (connectionRights_.size() > connectionRightsLimit) {
    connectionRights_.erase(connectionRights_.begin(),
                            connectionRights_.begin() + static_cast<std::ptrdiff_t>(connectionRights_.size() - connectionRightsLimit));
  }
}

Async<void> AgentModel::reloadPermissions() { return onStrand(&AgentModel::reloadPermissionsOnStrand); }

Async<void> AgentModel::reloadPermissionsOnStrand() {
  state_.permissions = co_await services_.permissions->current();
  publish();
}

Async<void> AgentModel::reloadPairedDevices() { return onStrand(&AgentModel::reloadPairedDevicesOnStrand); }

Async<void> AgentModel::reloadPairedDevicesOnStrand() {
  auto work = [trust = services_.trustStore] { return trust->allDevices(); };
  auto devices = co_await blocking(std::move(work));
  state_.pairedDevices = devices && *devices ? std::move(**devices) : std::vector<security::TrustedDevice>{};
  publish();
}

Async<void> AgentModel::reloadSecurityEvents() { return onStrand(&AgentModel::reloadSecurityEventsOnStrand); }

Async<void> AgentModel::reloadSecurityEventsOnStrand() {
  auto work = [audit = services_.auditLog] { return audit->recentEvents(securityEventsLimit); };
  auto events = co_await blocking(std::move(work));
  state_.securityEvents = events ? std::move(*events) : std::vector<security::SecurityEvent>{};
  publish();
}

// --- Recent events ---

Async<void> AgentModel::note(std::string text) { return onStrand(&AgentModel::noteOnStrand, std::move(text)); }

Async<void> AgentModel::notePrivately(std::string text) {
  return onStrand(&AgentModel::notePrivatelyOnStrand, std::move(text));
}

void AgentModel::addNote(const std::string& text, bool isPrivate) {
  recentEvents_.add(services_.clock->now(), text, services_.timeOfDay);
  if (isPrivate) {
    log_.notice("%{private}s", {platform::privateValue(text)});
  } else {
    log_.notice("%{public}s", {platform::publicValue(text)});
  }
  publish();
}

// --- Counters ---

Async<void> AgentModel::refreshCounters() { return onStrand(&AgentModel::refreshCountersOnStrand); }

Async<void> AgentModel::refreshCountersOnStrand() {
  state_.connectedClients = co_await services_.sessions->deviceCount();
  std::int64_t sessions = co_await services_.sessions->count();
  std::int64_t terminals = co_await services_.terminals->liveCount();
  state_.activeSessions = sessions + terminals;
  state_.liveAISessions = co_await services_.aiSessions->liveCount();
  publish();
  // The work that keeps this computer awake: the sessions, the live AI sessions and the live managed
  // processes.
  std::int64_t work = state_.activeSessions + state_.liveAISessions;
  if (auto processes = managedProcesses_) work += co_await processes->activeCount();
  co_await services_.lifecycle->setSessionCount(work);
}

Async<void> AgentModel::closeAllTerminalSessions() { return onStrand(&AgentModel::closeAllTerminalSessionsOnStrand); }

Async<void> AgentModel::closeAllTerminalSessionsOnStrand() {
  co_await services_.terminals->closeAll();
  addNote("all terminal sessions were closed from this computer", false);
  co_await refreshCountersOnStrand();
}

Async<void> AgentModel::closeTerminalSession(domain::TerminalSessionID session) {
  return onStrand(&AgentModel::closeTerminalSessionOnStrand, session);
}

Async<void> AgentModel::closeTerminalSessionOnStrand(domain::TerminalSessionID session) {
  const bool closed = co_await services_.terminals->close(session);
  if (closed) addNote("a terminal session was closed from this computer", false);
  co_await refreshTerminalSessionsOnStrand();
}

Async<void> AgentModel::refreshTerminalSessions() { return onStrand(&AgentModel::refreshTerminalSessionsOnStrand); }

Async<void> AgentModel::refreshTerminalSessionsOnStrand() {
  auto listed = co_await services_.terminals->sessions();
  if (listed.size() != state_.terminalSessions.size()) {
    const auto running = std::ranges::count_if(listed, [](const contracts::TerminalSessionDTO& session) {
      return session.state.kind == contracts::TerminalSessionStateDTO::Kind::running;
    });
    log_.notice("terminal sessions %{public}ld, running %{public}ld",
                {platform::publicValue(std::to_string(listed.size())), platform::publicValue(std::to_string(running))});
  }
  state_.terminalSessions = std::move(listed);
  publish();
  co_await refreshCountersOnStrand();
}

Async<void> AgentModel::reloadPreviousHolders() { return onStrand(&AgentModel::reloadPreviousHoldersOnStrand); }

Async<void> AgentModel::reloadPreviousHoldersOnStrand() {
  auto found = co_await services_.previousHolders->find(state_.previousHolders);
  if (found == state_.previousHolders) co_return;
  state_.previousHolders = std::move(found);
  publish();
}

Async<void> AgentModel::endPreviousHolders() { return onStrand(&AgentModel::endPreviousHoldersOnStrand); }

Async<void> AgentModel::endPreviousHoldersOnStrand() {
  co_await services_.previousHolders->retire(state_.previousHolders);
  addNote("sessions of another agent version were ended from this computer", false);
  co_await concurrency::sleepFor(std::chrono::milliseconds(500), {});
  co_await reloadPreviousHoldersOnStrand();
}

Async<void> AgentModel::observeTerminalSessions() { return onStrand(&AgentModel::observeTerminalSessionsOnStrand); }

Async<void> AgentModel::observeTerminalSessionsOnStrand() {
  co_await refreshTerminalSessionsOnStrand();
  if (terminalObservationTask_) co_return;
  auto events = std::make_shared<concurrency::AsyncStream<contracts::TerminalSessionStateEvent>>(
      services_.terminals->stateEvents());
  auto follow = [weak = weak_from_this(), events](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto event = co_await events->next(token);
      if (!event) co_return;
      // The event only says that something changed; the list is read again.
      if (auto self = weak.lock()) co_await self->refreshTerminalSessions();
    }
  };
  terminalObservationTask_ = concurrency::spawn(generalExecutor(), std::move(follow));
}

Async<void> AgentModel::observeAISessions() { return onStrand(&AgentModel::observeAISessionsOnStrand); }

Async<void> AgentModel::observeAISessionsOnStrand() {
  if (aiObservationTask_) co_return;
  auto events = std::make_shared<concurrency::AsyncStream<domain::AISessionEvent>>(services_.aiSessions->events());
  auto follow = [weak = weak_from_this(), events](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto event = co_await events->next(token);
      if (!event) co_return;
      if (auto self = weak.lock()) co_await self->noteAISession(std::move(*event));
    }
  };
  aiObservationTask_ = concurrency::spawn(generalExecutor(), std::move(follow));
}

Async<void> AgentModel::stopObservingAISessions() { return onStrand(&AgentModel::stopObservingAISessionsOnStrand); }

Async<void> AgentModel::stopObservingAISessionsOnStrand() {
  if (aiObservationTask_) aiObservationTask_->cancel();
  aiObservationTask_.reset();
  co_return;
}

Async<void> AgentModel::noteAISession(domain::AISessionEvent event) {
  return onStrand(&AgentModel::noteAISessionOnStrand, std::move(event));
}

// Later working or waiting events of a known session change no count.
Async<void> AgentModel::noteAISessionOnStrand(domain::AISessionEvent event) {
  if (knownAISessions_.contains(event.session()) && domain::isLive(event.state())) co_return;
  knownAISessions_.insert(event.session());
  co_await refreshCountersOnStrand();
}

Async<bool> AgentModel::continueInTerminal(domain::AISessionID session) {
  return onStrand(&AgentModel::continueInTerminalOnStrand, session);
}

Async<bool> AgentModel::continueInTerminalOnStrand(domain::AISessionID session) {
  const bool handedOver = co_await services_.aiSessions->continueInTerminal(session);
  state_.refusedTerminalHandoff = handedOver ? std::nullopt : std::optional(session);
  publish();
  co_await refreshCountersOnStrand();
  co_return handedOver;
}

Async<std::vector<ai::TerminalHandoffOption>> AgentModel::handoffOptions() {
  auto sessions = services_.aiSessions;
  co_return co_await sessions->handoffOptions();
}

// --- Settings ---

Async<void> AgentModel::setTerminalIdleTimeout(IdleTimeout timeout) {
  return onStrand(&AgentModel::setTerminalIdleTimeoutOnStrand, timeout);
}

Async<void> AgentModel::setTerminalIdleTimeoutOnStrand(IdleTimeout timeout) {
  settings().setIdleTimeout(timeout);
  publish();
  co_await services_.terminals->setIdleTimeout(timeout);
}

Async<void> AgentModel::setKeepsScreenUnlocked(bool keeps) {
  return onStrand(&AgentModel::setKeepsScreenUnlockedOnStrand, keeps);
}

Async<void> AgentModel::setKeepsScreenUnlockedOnStrand(bool keeps) {
  settings().setKeepsScreenUnlocked(keeps);
  publish();
  co_await services_.lifecycle->setKeepsScreenUnlocked(keeps);
}

Async<void> AgentModel::setDeviceLimit(std::int64_t limit) { return onStrand(&AgentModel::setDeviceLimitOnStrand, limit); }

Async<void> AgentModel::setDeviceLimitOnStrand(std::int64_t limit) {
  std::int64_t stored = settings().setDeviceLimit(limit);
  publish();
  co_await services_.acceptor->setSessionLimit(stored);
}

Async<void> AgentModel::setRequiresDeviceLocation(bool required) {
  return onStrand(&AgentModel::setRequiresDeviceLocationOnStrand, required);
}

Async<void> AgentModel::setRequiresDeviceLocationOnStrand(bool required) {
  if (!settings().setRequiresDeviceLocation(required)) co_return;
  co_await locationRequirementChangedOnStrand(required);
}

Async<void> AgentModel::locationRequirementChanged(bool required) {
  return onStrand(&AgentModel::locationRequirementChangedOnStrand, required);
}

Async<void> AgentModel::locationRequirementChangedOnStrand(bool required) {
  publish();
  // A failure to audit is dropped; the events are read all the same.
  auto work = [audit = services_.auditLog, required] {
    return audit->recordLocationRequirementChange(required).has_value();
  };
  co_await blocking(std::move(work));
  co_await reloadSecurityEventsOnStrand();
}

// --- Devices ---

Async<void> AgentModel::revoke(domain::DeviceID device, bool byItself) {
  return onStrand(&AgentModel::revokeOnStrand, std::move(device), byItself);
}

Async<void> AgentModel::revokeOnStrand(domain::DeviceID device, bool byItself) {
  auto work = [trust = services_.trustStore, device] { return trust->device(device); };
  auto record = co_await blocking(std::move(work));
  std::optional<domain::DeviceID> delegator;
  if (record && *record && **record) delegator = (**record)->delegatedBy;

  using Initiator = security::RevocationCoordinator::Initiator;
  auto revoked = co_await services_.revocation->revoke(device, byItself ? Initiator::device : Initiator::mac);
  if (revoked) {
    addNote(byItself ? "the device " + device.rawValue + " unpaired itself"
                     : "access for the device " + device.rawValue + " was revoked",
            false);
  } else {
    addNote("the revocation was not saved \u2014 the device can return: " + describeFailure(revoked.error()), true);
  }

  if (delegator) {
    const wire::WireCodec codec;
    if (auto payload = codec.encode(wire::DelegationRevokedEvent{device.rawValue})) {
      co_await services_.sessions->send(*delegator, std::move(*payload), wire::MessageType::delegationRevoked);
    }
  }
  co_await reloadPairedDevicesOnStrand();
  co_await refreshCountersOnStrand();
  co_await reloadSecurityEventsOnStrand();
}

Async<void> AgentModel::setDeviceName(domain::DeviceID device, std::optional<std::string> name) {
  return onStrand(&AgentModel::setDeviceNameOnStrand, std::move(device), std::move(name));
}

Async<void> AgentModel::setDeviceNameOnStrand(domain::DeviceID device, std::optional<std::string> name) {
  auto work = [trust = services_.trustStore, device, name] {
    return trust->rename(device, name);
  };
  auto renamed = co_await blocking(std::move(work));
  if (!renamed || !*renamed) {
    std::string reason = renamed ? describeFailure(renamed->error()) : "the work was cancelled";
    addNote("the new name was not saved: " + reason, true);
    co_return;
  }
  co_await reloadPairedDevicesOnStrand();
  std::string shown = device.rawValue;
  for (const auto& paired : state_.pairedDevices) {
    if (paired.id == device) shown = paired.name();
  }
  addNote("the device is now called \u201C" + shown + "\u201D", true);
}

// --- Pairing ---

Async<void> AgentModel::createInvitation() { return onStrand(&AgentModel::createInvitationOnStrand); }

Async<void> AgentModel::createInvitationOnStrand() {
  const auto* ready = readyStatus(state_.status);
  if (!ready) co_return;
  const std::uint16_t port = ready->port;

  domain::RendezvousEndpoints endpoints;
  if (services_.rendezvous) {
    if (auto listed = co_await services_.rendezvous->endpoints()) endpoints = std::move(*listed);
  }
  std::string endpoint = std::string(invitationHost) + ":" + std::to_string(port);
  auto work = [identity = services_.identity, pairing = services_.pairing, endpoint,
       endpoints]() -> std::expected<std::pair<std::string, Timestamp>, std::string> {
        auto pair = identity->keyPair();
        if (!pair) return std::unexpected(describeFailure(pair.error()));
        auto invitation = pairing->invite((*pair)->signingPublicKey(), (*pair)->agreementPublicKey(), endpoint, endpoints);
        if (!invitation) return std::unexpected(describeFailure(invitation.error()));
        auto code = invitation->encoded();
        if (!code) return std::unexpected(std::string("the invitation could not be written"));
        return std::pair{std::move(*code), invitation->expiresAt};
      };
  auto issued = co_await blocking(std::move(work));
  if (!issued || !*issued) {
    std::string reason = issued ? issued->error() : "the work was cancelled";
    addNote("the invitation could not be created: " + reason, true);
    co_return;
  }
  auto [code, expiresAt] = std::move(**issued);
  state_.pairing.invitationCode = std::move(code);
  state_.pairing.invitationExpiresAt = expiresAt;
  co_await services_.authorizer->openPairingWindow(expiresAt);
  // The outcome of an earlier pairing is still the service's stage; followed again, it would be noted
  // a second time and would clear this invitation and close the window. A confirmation still waiting
  // from the earlier invitation ends with it.
  co_await services_.pairingService->cancel();
  followPairingStages();
  addNote("a pairing invitation was created", false);
}

void AgentModel::followPairingStages() {
  if (pairingTask_) pairingTask_->cancel();
  auto follow = [weak = weak_from_this(), service = services_.pairingService,
                 strand = strand()](concurrency::CancelToken token) -> Async<void> {
    if (weak.expired()) co_return;
    auto stages = co_await service->stageUpdates();
    while (!token.stop_requested()) {
      auto stage = co_await stages.next(token);
      if (!stage || token.stop_requested()) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      co_await self->onStrand(&AgentModel::applyPairingStage, std::move(*stage));
    }
  };
  pairingTask_ = concurrency::spawn(strand(), std::move(follow));
}

void AgentModel::applyPairingStage(agent::PairingStage stage) {
  PairingView& view = state_.pairing;
  view.fingerprint.reset();
  view.clientName.clear();
  view.clientConfirmed = false;
  view.agentConfirmed = false;
  view.pairedDevice.reset();
  view.failure.reset();
  if (const auto* waiting = std::get_if<agent::PairingStageCase::awaitingConfirmation>(&stage)) {
    view.step = PairingStep::awaitingConfirmation;
    view.fingerprint = waiting->fingerprint;
    view.clientName = waiting->clientName;
    view.clientKind = waiting->clientKind;
    view.clientConfirmed = waiting->clientConfirmed;
    view.agentConfirmed = waiting->agentConfirmed;
    publish();
  } else if (const auto* paired = std::get_if<agent::PairingStageCase::paired>(&stage)) {
    view.step = PairingStep::paired;
    view.pairedDevice = paired->device;
    view.invitationCode.reset();
    view.invitationExpiresAt.reset();
    addNote("the device " + paired->device.rawValue + " was paired", false);
    auto finish = [self = shared_from_this()]() -> Async<void> { co_await self->finishPairing(); };
    asio::co_spawn(strand(), std::move(finish), asio::detached);
  } else if (const auto* failed = std::get_if<agent::PairingStageCase::failed>(&stage)) {
    view.step = PairingStep::failed;
    view.failure = std::string(qv::rawValue(failed->failure));
    // A failed pairing closes the window like a successful one: the owner makes a new invitation.
    view.invitationCode.reset();
    view.invitationExpiresAt.reset();
    addNote("pairing did not happen: " + *view.failure, false);
    auto close = [self = shared_from_this()]() -> Async<void> {
      co_await self->services_.authorizer->closePairingWindow();
    };
    asio::co_spawn(strand(), std::move(close), asio::detached);
  } else {
    view.step = PairingStep::idle;
    publish();
  }
}

Async<void> AgentModel::finishPairing() {
  // The pairing connection keeps no rights: it is closed with the window, and the device comes back as
  // trusted, through a seat and the location rule like every other connection.
  co_await services_.authorizer->closePairingWindow();
  co_await reloadPairedDevicesOnStrand();
}

Async<void> AgentModel::endPairing() { return onStrand(&AgentModel::endPairingOnStrand); }

Async<void> AgentModel::endPairingOnStrand() {
  state_.pairing.invitationCode.reset();
  state_.pairing.invitationExpiresAt.reset();
  if (pairingTask_) pairingTask_->cancel();
  pairingTask_.reset();
  applyPairingStage(agent::PairingStageCase::idle{});
  co_await services_.authorizer->closePairingWindow();
  co_await services_.pairingService->cancel();
}

Async<void> AgentModel::confirmPairing() { return services_.pairingService->confirmOnMac(); }

Async<void> AgentModel::rejectPairing() { return services_.pairingService->rejectOnMac(); }

// --- Ability switches and start at login ---

Async<void> AgentModel::setAbility(domain::AgentAbility ability, bool enabled) {
  return onStrand(&AgentModel::setAbilityOnStrand, ability, enabled);
}

Async<void> AgentModel::setAbilityOnStrand(domain::AgentAbility ability, bool enabled) {
  auto changed = co_await services_.permissions->set(ability, enabled);
  if (changed == state_.permissions) co_return;
  state_.permissions = changed;
  publish();
  auto work = [audit = services_.auditLog, name = std::string(qv::rawValue(ability)), enabled] {
    return audit->recordAbilityChange(name, enabled).has_value();
  };
  co_await blocking(std::move(work));
  co_await reloadSecurityEventsOnStrand();
}

Async<void> AgentModel::setStartAtLogin(bool enabled) { return onStrand(&AgentModel::setStartAtLoginOnStrand, enabled); }

Async<void> AgentModel::setStartAtLoginOnStrand(bool enabled) {
  auto state = co_await services_.lifecycle->setAutostart(enabled);
  if (state) {
    storeAutostart(*state);
    bool isOn = std::holds_alternative<agent::AutostartStateCase::enabled>(*state);
    addNote(isOn ? "start at login is on" : "start at login is off", false);
    co_return;
  }
  auto current = co_await services_.lifecycle->autostartState();
  storeAutostart(current);
  addNote("start at login could not be changed: " + describeFailure(state.error()), true);
}

Async<void> AgentModel::refreshAutostart() { return onStrand(&AgentModel::refreshAutostartOnStrand); }

Async<void> AgentModel::refreshAutostartOnStrand() {
  auto state = co_await services_.lifecycle->autostartState();
  storeAutostart(state);
  log_.notice("autostart: %{public}s", {platform::publicValue(agent::summary(state))});
}

void AgentModel::storeAutostart(const agent::AutostartState& state) {
  state_.startAtLogin = startAtLoginView(state);
  publish();
}

// --- Privacy permissions ---

namespace {

// Both enumerations list the permissions and their states in the same order.
agent::MacPermission hostToAgent(HostPermission permission) { return static_cast<agent::MacPermission>(permission); }
HostPermission agentToHost(agent::MacPermission permission) { return static_cast<HostPermission>(permission); }
HostPermissionStatus agentToHost(agent::MacPermissionStatus status) { return static_cast<HostPermissionStatus>(status); }

}  // namespace

Async<void> AgentModel::refreshHostPermissions() { return onStrand(&AgentModel::refreshHostPermissionsOnStrand); }

Async<void> AgentModel::refreshHostPermissionsOnStrand() {
  if (!services_.hostPermissions) co_return;
  co_await services_.hostPermissions->refresh();
  co_await readHostPermissions();
}

Async<void> AgentModel::requestHostPermission(HostPermission permission) {
  return onStrand(&AgentModel::requestHostPermissionOnStrand, permission);
}

Async<void> AgentModel::requestHostPermissionOnStrand(HostPermission permission) {
  if (!services_.hostPermissions) co_return;
  // Shown as asked at once; the permissions model itself ignores a second request while one runs.
  if (!state_.hostPermissions.requesting) {
    state_.hostPermissions.requesting = permission;
    publish();
  }
  co_await services_.hostPermissions->request(hostToAgent(permission));
  co_await readHostPermissions();
}

Async<void> AgentModel::openHostPermissionSettings(HostPermission permission) {
  return onStrand(&AgentModel::openHostPermissionSettingsOnStrand, permission);
}

Async<void> AgentModel::openHostPermissionSettingsOnStrand(HostPermission permission) {
  if (!services_.hostPermissions) co_return;
  co_await services_.hostPermissions->openSettings(hostToAgent(permission));
  co_await readHostPermissions();
}

Async<void> AgentModel::finishPermissionsIntroduction() {
  return onStrand(&AgentModel::finishPermissionsIntroductionOnStrand);
}

Async<void> AgentModel::finishPermissionsIntroductionOnStrand() {
  if (!services_.hostPermissions) co_return;
  co_await services_.hostPermissions->markIntroduced();
  co_await readHostPermissions();
}

Async<void> AgentModel::readHostPermissions() {
  auto permissions = services_.hostPermissions;
  auto statuses = co_await permissions->statuses();
  auto requesting = co_await permissions->requesting();
  bool needsIntroduction = co_await permissions->needsIntroduction();
  HostPermissionsView view;
  for (auto permission : qv::allCases<agent::MacPermission>()) {
    auto found = statuses.find(permission);
    auto status = found == statuses.end() ? agent::MacPermissionStatus::notAsked : found->second;
    view.statuses.emplace_back(agentToHost(permission), agentToHost(status));
  }
  if (requesting) view.requesting = agentToHost(*requesting);
  view.needsIntroduction = needsIntroduction;
  state_.hostPermissions = std::move(view);
  publish();
}

// --- Access journal ---

Async<void> AgentModel::setAccessFilter(agent::AccessQuery filter) {
  return onStrand(&AgentModel::setAccessFilterOnStrand, std::move(filter));
}

Async<void> AgentModel::setAccessFilterOnStrand(agent::AccessQuery filter) {
  if (filter == state_.accessFilter) co_return;
  state_.accessFilter = std::move(filter);
  publish();
  co_await reloadAccessRecordsOnStrand();
}

Async<void> AgentModel::reloadAccessRecords() { return onStrand(&AgentModel::reloadAccessRecordsOnStrand); }

Async<void> AgentModel::reloadAccessRecordsOnStrand() {
  state_.accessRecords = co_await services_.accessJournal->query(state_.accessFilter);
  publish();
}

Async<void> AgentModel::setAccessJournalEnabled(bool enabled) {
  return onStrand(&AgentModel::setAccessJournalEnabledOnStrand, enabled);
}

Async<void> AgentModel::setAccessJournalEnabledOnStrand(bool enabled) {
  settings().setAccessJournalEnabled(enabled);
  publish();
  co_await services_.accessJournal->setEnabled(enabled);
  co_await reloadAccessRecordsOnStrand();
}

Async<std::string> AgentModel::accessJournalExport() { return onStrand(&AgentModel::accessJournalExportOnStrand); }

Async<std::string> AgentModel::accessJournalExportOnStrand() {
  agent::AccessQuery query = state_.accessFilter;
  query.limit = AccessJournalExport::rowLimit;
  const WorkspaceNames names = workspaceNamesOnStrand();
  auto records = co_await services_.accessJournal->query(query);
  co_return accessJournalExportText(records, names, services_.dateAndTime);
}

Async<WorkspaceNames> AgentModel::workspaceNames() { return onStrand(&AgentModel::workspaceNamesOnStrand); }

WorkspaceNames AgentModel::workspaceNamesOnStrand() const {
  WorkspaceNames names;
  for (const auto& workspace : state_.workspaces) names.emplace(uppercaseUuid(workspace.id), workspace.displayName);
  return names;
}

// --- Diagnostics ---

Async<void> AgentModel::setDiagnosticsDetailed(bool detailed) {
  return onStrand(&AgentModel::setDiagnosticsDetailedOnStrand, detailed);
}

Async<void> AgentModel::setDiagnosticsDetailedOnStrand(bool detailed) {
  settings().setDiagnosticsDetailed(detailed);
  publish();
  co_await services_.diagnostics->setDetailed(detailed);
}

Async<void> AgentModel::followDiagnostics(concurrency::CancelToken token) {
  auto events = co_await services_.diagnostics->events();
  while (!token.stop_requested()) {
    auto event = co_await events.next(token);
    if (!event) co_return;
    co_await onStrand(&AgentModel::insertDiagnosticEvent, std::move(*event));
  }
}

void AgentModel::insertDiagnosticEvent(diagnostics::DiagnosticEvent event) {
  state_.diagnosticEvents.insert(state_.diagnosticEvents.begin(), std::move(event));
  if (state_.diagnosticEvents.size() > diagnosticEventsLimit) state_.diagnosticEvents.resize(diagnosticEventsLimit);
  publish();
}

Async<void> AgentModel::setDiagnosticEvents(std::vector<diagnostics::DiagnosticEvent> events) {
  return onStrand(&AgentModel::setDiagnosticEventsOnStrand, std::move(events));
}

void AgentModel::setDiagnosticEventsOnStrand(std::vector<diagnostics::DiagnosticEvent> events) {
  state_.diagnosticEvents = std::move(events);
  publish();
}

std::filesystem::path AgentModel::diagnosticsLogPath() const {
  // Today by the local calendar, in digits whatever the locale.
  std::time_t seconds = static_cast<std::time_t>(floorSeconds(services_.clock->now()));
  std::tm parts{};
  localtime_r(&seconds, &parts);
  std::string name = fmt::format("{:04}-{:02}-{:02}.log", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
  return services_.diagnosticsLocation / name;
}

// --- Workspaces ---

// --- Database connections ---

std::shared_ptr<DatabaseConnectionsModel> AgentModel::databaseConnections() {
  std::lock_guard lock(databaseConnectionsMutex_);
  if (databaseConnections_) return databaseConnections_;
  DatabaseConnectionsModel::Parts parts;
  parts.store = services_.databaseStore;
  parts.servers = parts.store ? services_.serverDatabases : nullptr;
  parts.auditLog = services_.auditLog;
  parts.workspaceRoots = [weak = weak_from_this()]() -> Async<std::vector<databases::DatabaseSuggestions::WorkspaceRoot>> {
    auto model = weak.lock();
    if (!model) co_return std::vector<databases::DatabaseSuggestions::WorkspaceRoot>{};
    co_return co_await model->workspaceRoots();
  };
  parts.blocking = services_.blocking;
  databaseConnections_ = DatabaseConnectionsModel::make(generalExecutor(), std::move(parts));
  return databaseConnections_;
}

Async<std::vector<databases::DatabaseSuggestions::WorkspaceRoot>> AgentModel::workspaceRoots() {
  auto read = [registry = services_.workspaces] {
    std::vector<databases::DatabaseSuggestions::WorkspaceRoot> roots;
    for (const auto& workspace : registry->workspaces()) {
      // A workspace whose folder cannot be reached is left out.
      if (auto root = registry->root(workspace.id)) roots.push_back({workspace.displayName, root->url});
    }
    return roots;
  };
  auto roots = co_await services_.blocking->run(std::move(read));
  if (!roots) co_return std::vector<databases::DatabaseSuggestions::WorkspaceRoot>{};
  co_return std::move(*roots);
}

Async<void> AgentModel::reloadWorkspaces() { return onStrand(&AgentModel::reloadWorkspacesOnStrand); }

Async<void> AgentModel::reloadWorkspacesOnStrand() {
  if (!workspaceListing_) co_return;
  auto listing = workspaceListing_;
  auto listed = co_await listing->listWorkspaces();
  if (!listed) co_return;
  state_.workspaces = std::move(*listed);
  publish();
}

Async<void> AgentModel::addWorkspace(std::filesystem::path folder) {
  return onStrand(&AgentModel::addWorkspaceOnStrand, std::move(folder));
}

Async<void> AgentModel::addWorkspaceOnStrand(std::filesystem::path folder) {
  std::string name = folder.filename().string();
  if (name.empty()) name = folder.parent_path().filename().string();
  auto work = [registry = services_.workspaces, folder, name] {
    return registry->add(folder, name, domain::AccessPolicy::readWrite);
  };
  auto added = co_await blocking(std::move(work));
  if (!added || !*added) {
    std::string reason = added ? describeFailure(added->error()) : "the work was cancelled";
    addNote("the folder could not be added: " + reason, true);
    co_return;
  }
  addNote("the workspace \u201C" + (*added)->displayName + "\u201D was added", true);
  co_await reloadWorkspacesOnStrand();
}

Async<void> AgentModel::setWorkspaceWritable(bool writable, domain::WorkspaceID workspace) {
  return onStrand(&AgentModel::setWorkspaceWritableOnStrand, writable, std::move(workspace));
}

Async<void> AgentModel::setWorkspaceWritableOnStrand(bool writable, domain::WorkspaceID workspace) {
  auto mode = writable ? domain::AccessMode::readWrite : domain::AccessMode::readOnly;
  auto work = [registry = services_.workspaces, mode, workspace] {
    return registry->setBaseMode(mode, workspace);
  };
  auto changed = co_await blocking(std::move(work));
  if (!changed || !*changed) {
    std::string reason = changed ? describeFailure(changed->error()) : "the work was cancelled";
    addNote("the access mode could not be changed: " + reason, true);
    co_return;
  }
  addNote(writable ? "writing to the workspace is allowed" : "the workspace is read-only", false);
  co_await reloadWorkspacesOnStrand();
}

Async<void> AgentModel::setWorkspaceAllowsExport(bool allowed, domain::WorkspaceID workspace) {
  return onStrand(&AgentModel::setWorkspaceAllowsExportOnStrand, allowed, std::move(workspace));
}

Async<void> AgentModel::setWorkspaceAllowsExportOnStrand(bool allowed, domain::WorkspaceID workspace) {
  auto work = [registry = services_.workspaces, allowed, workspace] {
    return registry->setAllowsExport(allowed, workspace);
  };
  auto changed = co_await blocking(std::move(work));
  if (!changed || !*changed) {
    std::string reason = changed ? describeFailure(changed->error()) : "the work was cancelled";
    addNote("the permission to take files out could not be changed: " + reason, true);
    co_return;
  }
  addNote(allowed ? "files of the workspace may leave this computer" : "files of the workspace do not leave this computer", false);
  co_await reloadWorkspacesOnStrand();
}

Async<void> AgentModel::addAccessRule(std::filesystem::path folder, domain::WorkspaceID workspace, bool writable) {
  return onStrand(&AgentModel::addAccessRuleOnStrand, std::move(folder), std::move(workspace), writable);
}

Async<void> AgentModel::addAccessRuleOnStrand(std::filesystem::path folder, domain::WorkspaceID workspace,
                                              bool writable) {
  struct Placed {
    agent::RegistryResult<agent::PathGuard::Root> root;
    std::optional<std::vector<std::string>> components;
  };
  auto work = [registry = services_.workspaces, guard = services_.pathGuard, folder, workspace] {
    Placed result{registry->root(workspace), std::nullopt};
    if (result.root) result.components = guard->workspaceComponents(folder, *result.root);
    return result;
  };
  auto placed = co_await blocking(std::move(work));
  if (!placed || !placed->root) {
    std::string reason = placed ? describeFailure(placed->root.error()) : "the work was cancelled";
    addNote("the rule could not be added: " + reason, true);
    co_return;
  }
  if (!placed->components) {
    addNote("the folder is outside the workspace: the rule was not added", false);
    co_return;
  }
  if (placed->components->empty()) {
    co_await setWorkspaceWritableOnStrand(writable, workspace);
    co_return;
  }
  const auto mode = writable ? domain::AccessMode::readWrite : domain::AccessMode::readOnly;
  // Added to the policy as it stands when stored, not as it was read above: an edit made meanwhile stays.
  auto storePolicy = [registry = services_.workspaces, rule = domain::AccessRule{*placed->components, mode},
                      workspace] {
    return registry->editPolicy(workspace, [&rule](const domain::AccessPolicy& current) {
      auto rules = current.rules;
      rules.push_back(rule);
      return domain::AccessPolicy::build(current.base, rules);
    });
  };
  auto stored = co_await blocking(std::move(storePolicy));
  if (!stored || !*stored) {
    std::string reason = stored ? describeFailure(stored->error()) : "the work was cancelled";
    addNote("the rule could not be added: " + reason, true);
    co_return;
  }
  addNote("rule \u201C" + joined(*placed->components) + (writable ? "\u201D: writing allowed" : "\u201D: read only"), true);
  co_await reloadWorkspacesOnStrand();
}

Async<void> AgentModel::removeAccessRule(std::vector<std::string> components, domain::WorkspaceID workspace) {
  return onStrand(&AgentModel::removeAccessRuleOnStrand, std::move(components), std::move(workspace));
}

Async<void> AgentModel::removeAccessRuleOnStrand(std::vector<std::string> components, domain::WorkspaceID workspace) {
  auto work = [registry = services_.workspaces, components, workspace]() -> agent::RegistryResult<void> {
    return registry->editPolicy(workspace, [&components](const domain::AccessPolicy& current) {
      std::vector<domain::AccessRule> kept;
      for (const auto& rule : current.rules) {
        if (rule.components != components) kept.push_back(rule);
      }
      return domain::AccessPolicy::build(current.base, kept);
    });
  };
  auto removed = co_await blocking(std::move(work));
  if (!removed || !*removed) {
    std::string reason = removed ? describeFailure(removed->error()) : "the work was cancelled";
    addNote("the rule could not be removed: " + reason, true);
    co_return;
  }
  addNote("the rule \u201C" + joined(components) + "\u201D was removed", true);
  co_await reloadWorkspacesOnStrand();
}

Async<void> AgentModel::removeWorkspace(domain::WorkspaceID workspace) {
  return onStrand(&AgentModel::removeWorkspaceOnStrand, std::move(workspace));
}

Async<void> AgentModel::removeWorkspaceOnStrand(domain::WorkspaceID workspace) {
  auto work = [registry = services_.workspaces, workspace] { return registry->remove(workspace).has_value(); };
  co_await blocking(std::move(work));
  co_await services_.terminals->closeSessions(workspace);
  co_await services_.aiSessions->stopSessions(workspace);
  co_await refreshCountersOnStrand();
  co_await reloadWorkspacesOnStrand();
  addNote("the workspace was removed", false);
}

}  // namespace qv::app
