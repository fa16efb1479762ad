// Start and stop sequences and publishing.
#include "Velmoran/app/AgentRuntime.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>

#include "AgentCore/AgentPermissionsRegistry.h"
#include "AgentCore/MacHardware.h"
#include "AgentCore/SleepAnnouncer.h"
#include "AgentCore/journal/ActivityJournal.h"
#include "AgentCore/terminal/TerminalSessionRecorder.h"
#include "Concurrency/Sleep.h"
#include "Diagnostics/LogRedaction.h"
#include "Diagnostics/LogSubsystem.h"
#include "LocalDiscovery/BonjourDiscovery.h"
#include "ServiceManifest/Advisory.h"
#include "TransportKit/PinnedQuic.h"
#include "TransportKit/paths/HolePuncher.h"
#include "Velmoran/app/ConnectionIntake.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "AIService/AISessions.h"
#include "Velmoran/app/AIToolsOwner.h"
#include "Velmoran/app/ServiceWiring.h"
#include "Velmoran/app/SessionHolderSteps.h"
#include "Velmoran/app/UpdateWiring.h"
#include "core/AppInfo.h"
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

}  // namespace

std::string hostAgentName() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) == 0 && buffer[0] != '\0') return std::string(buffer.data());
  return "Linux computer";
}

std::shared_ptr<AgentRuntime> AgentRuntime::make(const concurrency::Executor& executor, AgentComposition composition,
                                                 std::shared_ptr<AgentModel> model, RuntimeOptions options) {
  return concurrency::makeActor<AgentRuntime>(executor, std::move(composition), std::move(model), std::move(options));
}

AgentRuntime::AgentRuntime(concurrency::Badge<AgentRuntime>, const concurrency::Executor& executor,
                           AgentComposition composition, std::shared_ptr<AgentModel> model, RuntimeOptions options)
    : Actor(executor),
      composition_(std::move(composition)),
      model_(std::move(model)),
      options_(std::move(options)),
      intake_(std::make_shared<ConnectionIntake>(generalExecutor(), composition_, model_, options_.agentName)) {
  if (composition_.aiProfileConfirmation) composition_.aiProfileConfirmation->answerWith(options_.ownerQuestions.profiles);
}

AgentRuntime::~AgentRuntime() {
  if (acceptTask_) acceptTask_->cancel();
  if (manifestTask_) manifestTask_->cancel();
}

Async<void> AgentRuntime::start() { return onStrand(&AgentRuntime::startOnStrand); }
Async<void> AgentRuntime::stop() { return onStrand(&AgentRuntime::stopOnStrand); }

Async<void> AgentRuntime::startFailed(std::string logText, std::string message) {
  lifecycleLog().error("start failed: %{public}s", {platform::publicValue(std::move(logText))});
  auto model = model_;
  co_await model->setStatus(AgentStatusCase::failed{std::move(message)});
}

Async<void> AgentRuntime::startOnStrand() {
  auto self = shared_from_this();
  const auto& c = composition_;
  auto model = model_;
  std::weak_ptr<AgentModel> weakModel = model_;

  // Identity.
  if (c.storageFailure) co_await model->note(*c.storageFailure);
  auto identity = c.identity;
  auto loadKeys = [identity]() { return identity->keyPair(); };
  auto work = c.storageWork;
  auto keys = co_await work->run(std::move(loadKeys));
  if (!keys || !*keys) {
    const std::string text = keys ? LogRedaction::describe(keys->error()) : "the device key could not be read";
    co_await startFailed(text, "the device key could not be read");
    co_return;
  }
  auto pair = **keys;
  auto id = identity->deviceID();
  if (!id) {
    co_await startFailed(LogRedaction::describe(id.error()), "the device identifier could not be read");
    co_return;
  }
  deviceID_ = id->rawValue;
  co_await model->setIdentity(deviceID_, false);

  // The session holder is reached (or started) while the services register; its sessions are adopted
  // in their place below.
  auto reached = std::make_shared<std::optional<SessionHolderStep::Reached>>();
  auto reaching = [reached, executor = generalExecutor(), directory = c.sessionHolderDirectory,
                   build = SessionHolderStep::buildText(AppInfo::current().version)](concurrency::CancelToken) -> Async<void> {
    *reached = co_await SessionHolderStep::reach(executor, directory, build);
  };
  auto holderReach = concurrency::spawn(generalExecutor(), std::move(reaching));
  // Steps the registration begins whose ends wait until the terminals are adopted.
  auto afterAdoption = std::make_shared<std::vector<concurrency::TaskHandle>>();

  // Request services, registered before anything can connect.
  ServiceWiring wiring{generalExecutor(), c,
                       [weakModel](domain::DeviceID device) -> Async<void> {
                         auto held = weakModel.lock();
                         if (!held) co_return;
                         co_await held->revoke(std::move(device), true);
                       },
                       // The new-device announcement goes out through the notification service.
                       [](domain::DeviceID, std::string) -> Async<void> { co_return; }};
  wiring.keepForStop = [self = shared_from_this()](std::function<void()> step) {
    std::lock_guard lock(self->stopStepsMutex_);
    self->stopSteps_.push_back(std::move(step));
  };
  wiring.keepForLastStop = [self = shared_from_this()](std::function<Async<void>()> step) {
    std::lock_guard lock(self->stopStepsMutex_);
    self->lastStopSteps_.push_back(std::move(step));
  };
  wiring.gitProbed = [weakModel](std::optional<std::string> version) -> Async<void> {
    auto held = weakModel.lock();
    if (!held) co_return;
    co_await held->setGitVersion(std::move(version));
  };
  wiring.finishAfterAdoption = [afterAdoption](concurrency::TaskHandle step) { afterAdoption->push_back(std::move(step)); };
  wiring.ownerQuestions = options_.ownerQuestions;
  wiring.notePrivately = [weakModel](std::string text) -> Async<void> {
    auto held = weakModel.lock();
    if (!held) co_return;
    co_await held->notePrivately(std::move(text));
  };
  wiring.managedProcessesCounted = [weakModel](std::shared_ptr<ActiveWorkPort> processes) -> Async<void> {
    auto held = weakModel.lock();
    if (!held) co_return;
    co_await held->setManagedProcesses(std::move(processes));
  };
  wiring.refreshCounters = [weakModel]() -> Async<void> {
    auto held = weakModel.lock();
    if (!held) co_return;
    co_await held->refreshCounters();
  };
  auto listing = std::make_shared<std::shared_ptr<WorkspaceListingPort>>();
  wiring.workspacesListed = [listing](std::shared_ptr<WorkspaceListingPort> port) { *listing = std::move(port); };
  co_await registerRequestServices(wiring);
  if (*listing) co_await model_->setWorkspaceListing(*listing);

  // Managed processes that outlived the previous run and the notification and build-watch services join
  // here, in that order.

  // Terminal sessions: the owner's idle time-out, the sessions the session holder kept, then the sweep
  // that applies the time-out.
  auto terminals = c.terminals;
  co_await model->services().terminals->setIdleTimeout(AgentSettings(c.settings).idleTimeout());
  co_await holderReach.join();
  auto adopted = co_await SessionHolderStep::adopt(std::move(**reached), terminals, c.diagnostics);
  // AI tools running in the restored terminals become sessions again, under their earlier ids.
  if (adopted && *adopted > 0 && c.aiSessions) {
    auto aiSessions = c.aiSessions;
    co_await aiSessions->refreshAdoptions();
  }
  for (const auto& step : *afterAdoption) co_await step.join();
  co_await model->reloadPreviousHolders();
  terminals->startReaper();
  co_await model->observeTerminalSessions();
  // A new AI session, and every end of one, counts again.
  co_await model->observeAISessions();
  sessionRecorder_ = std::make_shared<agent::TerminalSessionRecorder>(
      terminals, [journal = c.activityJournal](wire::AgentJournalEvent event, std::optional<std::string> subject) -> Async<void> {
        co_await journal->append(event, std::move(subject), std::nullopt);
      });
  sessionRecorder_->start(generalExecutor());

  // TLS identity.
  auto made = security::DeviceTLSIdentity::make(*pair, deviceID_);
  if (!made) {
    co_await startFailed(LogRedaction::describe(made.error()), "the TLS identity was not created");
    co_return;
  }
  tlsIdentity_ = std::move(*made);

  // Outside reach (presence fleet, candidates, responders, signal inbox); its measurement chooses the
  // port to publish on.
  auto published = published_;
  auto listenerPort = [published]() -> Async<std::optional<std::uint16_t>> {
    std::lock_guard lock(published->mutex);
    co_return published->port;
  };
  auto listener = [published]() -> Async<std::optional<transport::PunchSource>> {
    std::lock_guard lock(published->mutex);
    if (!published->listener) co_return std::nullopt;
    co_return transport::PunchSource::of(published->listener);
  };
  auto networkChanged = [weak = weak_from_this()]() -> Async<void> {
    auto held = weak.lock();
    if (!held) co_return;
    co_await held->onStrand(&AgentRuntime::republish, RepublishReason::networkChange);
  };
  auto fullyAwake = [weak = weak_from_this()]() -> Async<void> {
    auto held = weak.lock();
    if (!held) co_return;
    co_await held->onStrand(&AgentRuntime::republish, RepublishReason::wake);
  };
  OutsideReach::Inputs reachInputs{generalExecutor(), c, domain::DeviceID(deviceID_), std::move(listenerPort),
                                   std::move(listener), std::move(networkChanged), std::move(fullyAwake)};
  outsideReach_ = co_await OutsideReach::start(std::move(reachInputs));
  auto reach = outsideReach_;
  std::optional<std::uint16_t> port = options_.port;
  if (!port) port = co_await reach->measure();

  // The trusted devices are read before publishing, so the listener knows their keys from the first
  // handshake on. This system asks the owner for no local-network decision.
  co_await model->reloadPairedDevices();

  auto publishing = co_await publish(port);
  // A measured port taken meanwhile: any free port will do.
  if (!publishing && port != options_.port) publishing = co_await publish(options_.port);
  if (!publishing) {
    co_await startFailed(publishing.error(), publishing.error());
    co_return;
  }

  // The presence fleet's candidates, the wake handler and network-change watching.
  co_await reach->afterPublish();
  auto lifecycle = c.lifecycle;
  auto wake = [weak = weak_from_this()]() -> Async<void> {
    auto held = weak.lock();
    if (!held) co_return;
    co_await held->onStrand(&AgentRuntime::handleWake);
  };
  co_await lifecycle->followWake(std::move(wake));
  co_await lifecycle->start();
  co_await model->refreshAutostart();
  reach->startAnnouncer();
  permissionsAnnouncer_ = agent::AgentPermissionsAnnouncer::make(generalExecutor(), c.permissions, c.sessions);
  auto announcer = permissionsAnnouncer_;
  co_await announcer->start();
  co_await model->reloadPermissions();
  co_await model->reloadSecurityEvents();
  co_await model->reloadWorkspaces();
  startManifestRefresh();
}

Async<void> AgentRuntime::refreshManifest(bool force) {
  UpdateWiring::ManifestFollowers followers{composition_.reachability, model_, updates_};
  co_await UpdateWiring::refreshManifest(composition_.liveOps, std::move(followers), force);
}

void AgentRuntime::startManifestRefresh() {
  concurrency::spawn(generalExecutor(), [self = shared_from_this()](concurrency::CancelToken) -> Async<void> {
    co_await self->refreshManifest(false);
  });
  // Holds the runtime weakly: a runtime that is gone ends the loop at its next turn.
  std::weak_ptr<AgentRuntime> weak = weak_from_this();
  manifestTask_ = concurrency::spawn(generalExecutor(), [weak](concurrency::CancelToken token) -> Async<void> {
    while (!token.stop_requested()) {
      co_await concurrency::sleepFor(UpdateWiring::manifestRefreshInterval, token);
      if (token.stop_requested()) co_return;
      auto runtime = weak.lock();
      if (!runtime) co_return;
      co_await runtime->refreshManifest(false);
    }
  });
}

Async<void> AgentRuntime::republish(RepublishReason reason) {
  if (isRepublishing_) {
    republishPending_ = reason;
    co_return;
  }
  isRepublishing_ = true;
  republishPending_.reset();
  for (std::optional<RepublishReason> next = reason; next; next = std::exchange(republishPending_, std::nullopt)) {
    co_await renew(*next);
  }
  isRepublishing_ = false;
}

void AgentRuntime::unpublish() {
  if (acceptTask_) acceptTask_->cancel();
  acceptTask_.reset();
  if (publisher_) publisher_->stop();
  publisher_.reset();
  std::lock_guard lock(published_->mutex);
  published_->listener.reset();
  published_->port.reset();
}

// Connections of the old listener end with it; devices come back on the new one.
Async<void> AgentRuntime::renew(RepublishReason reason) {
  if (!outsideReach_ || isStopping_) co_return;
  auto reach = outsideReach_;
  unpublish();
  co_await reach->withdrawPresence();
  const bool woke = reason == RepublishReason::wake;
  auto model = model_;
  std::string note = woke ? "woke up: the service is published again"
                          : "the network changed: the service is published again";
  co_await model->note(std::move(note));
  auto diagnosticLog = composition_.diagnostics;
  std::string title = woke ? "This computer woke up: the service is published again"
                           : "The network changed: the service is published again";
  std::vector<DiagnosticEvent::Detail> details;
  co_await diagnosticLog->record(DiagnosticEvent::Level::notable, DiagnosticEvent::Area::lifecycle, std::move(title),
                                 std::move(details));
  // The network as it is now is the one published on: the change that led here is not reported again.
  co_await reach->rebaseline();
  std::optional<std::uint16_t> port = options_.port;
  if (!port) port = co_await reach->measure();
  if (isStopping_) co_return;
  auto publishing = co_await publish(port);
  if (!publishing && port != options_.port && !isStopping_) publishing = co_await publish(options_.port);
  // The stop ran meanwhile: what was published goes again.
  if (isStopping_) {
    unpublish();
    co_return;
  }
  if (!publishing) co_await startFailed(publishing.error(), publishing.error());
  // Presence comes back with the new candidates even when publishing failed.
  if (!isStopping_) co_await reach->startPresence();
}

Async<void> AgentRuntime::handleWake() {
  auto announcer = outsideReach_ ? outsideReach_->sleepAnnouncer() : nullptr;
  bool announced = false;
  if (announcer) announced = co_await announcer->isAsleep();
  if (!announced) {
    co_await republish(RepublishReason::wake);
    co_return;
  }
  // Fully awake, the announcer tells the nodes and asks for the renewal itself.
  co_await announcer->checkFullWake();
  const bool stillAsleep = co_await announcer->isAsleep();
  if (stillAsleep) co_await republish(RepublishReason::wake);
}

Async<std::expected<void, std::string>> AgentRuntime::publish(std::optional<std::uint16_t> port) {
  if (!tlsIdentity_) co_return std::unexpected(std::string("the TLS identity was not created"));
  auto parameters = transport::PinnedQUIC::listenerParameters(*tlsIdentity_, intake_->peerDecision());
  if (!parameters) co_return std::unexpected(std::string("the TLS identity was rejected"));
  parameters->afterDecision = intake_->afterPeerDecision();
  parameters->isRelayedLoopbackPeer = [reachability = composition_.reachability](std::uint16_t port) {
    return reachability->isRelayPort(port);
  };

  auto publisher = std::make_shared<discovery::ServicePublisher>(generalExecutor(), options_.agentName,
                                                                 domain::DeviceID(deviceID_), agent::MacHardware::model());
  auto bound = co_await publisher->publish(std::move(*parameters), port);
  if (!bound) co_return std::unexpected(std::string("the listener could not be opened"));

  publisher_ = publisher;
  {
    std::lock_guard lock(published_->mutex);
    published_->listener = publisher->listener();
    published_->port = *bound;
  }
  // Connections are taken in before the agent says it is ready: a device answering an invitation shown
  // at once must find someone accepting.
  auto intake = intake_;
  auto connections = std::make_shared<concurrency::AsyncStream<std::shared_ptr<transport::LinkConnection>>>(
      publisher->connections());
  acceptTask_ = concurrency::spawn(generalExecutor(), [intake, connections](concurrency::CancelToken token) -> Async<void> {
    co_await intake->acceptConnections(std::move(*connections), token);
  });
  auto model = model_;
  co_await model->setStatus(AgentStatusCase::ready{*bound});
  co_await model->note(fmt::format("the service is published on port {}", *bound));
  auto diagnosticLog = composition_.diagnostics;
  std::vector<DiagnosticEvent::Detail> details{{"port", std::to_string(*bound), false}};
  co_await diagnosticLog->record(DiagnosticEvent::Level::notable, DiagnosticEvent::Area::lifecycle,
                                 "The agent accepts connections", std::move(details));
  co_return std::expected<void, std::string>{};
}

Async<void> AgentRuntime::stopOnStrand() {
  const auto& c = composition_;
  isStopping_ = true;
  if (acceptTask_) acceptTask_->cancel();
  if (manifestTask_) manifestTask_->cancel();
  // The signal inbox, the sleep announcer, network-change watching, every relay splice, the rendezvous
  // announcer and the presence fleet.
  if (outsideReach_) {
    auto reach = outsideReach_;
    co_await reach->stop();
  }
  auto model = model_;
  co_await model->stopObservingAISessions();
  unpublish();
  auto sessions = c.sessions;
  co_await sessions->closeAll();
  // The closed links write their disconnections before the journal is flushed below.
  co_await intake_->waitForLinks(linkWindDown);
  // The services' own followers (the workspace announcer among them) stop once no session is left.
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(stopStepsMutex_);
    steps.swap(stopSteps_);
  }
  for (auto& step : steps) step();
  // Terminal sessions go to the session holder; when there is no holder to take them, they end as the
  // agent shuts down. The attachments folder is emptied after.
  auto terminals = c.terminals;
  const bool handedOff = co_await terminals->handOffAllToHolder();
  if (!handedOff) co_await terminals->terminateAll(domain::TerminationReason::agentShutdown);
  // The AI sessions' record follows end here rather than in a loop that no longer runs, which would keep
  // each follow and its session for good.
  if (c.aiSessions) {
    auto aiSessions = c.aiSessions;
    co_await aiSessions->endRecordFollowing();
  }
  std::vector<std::function<Async<void>()>> lastSteps;
  {
    std::lock_guard lock(stopStepsMutex_);
    lastSteps.swap(lastStopSteps_);
  }
  // The last steps stop build watching among them.
  for (auto& step : lastSteps) co_await step();
  auto lifecycle = c.lifecycle;
  co_await lifecycle->stop();
  // What devices did up to the end is on disk before the process exits.
  auto access = c.accessJournal;
  co_await access->flush();
  lifecycleLog().notice("the agent stopped");
}

}  // namespace qv::app
