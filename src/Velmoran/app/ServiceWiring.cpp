// Request services in their registration order. A domain whose subsystem is not built yet keeps its
// place as a comment, so it is added where it belongs.
#include "Velmoran/app/ServiceWiring.h"

#include <mutex>

#include "AgentCore/AgentDiagnosticsExport.h"
#include "AgentCore/ControlAgentService.h"
#include "AgentCore/DelegationApprovalService.h"
#include "AgentCore/LatencyEchoResponder.h"
#include "AgentCore/databases/DatabaseAgentService.h"
#include "AgentCore/files/FileService.h"
#include "AgentCore/git/GitAgentService.h"
#include "AgentCore/git/SSHConfigHostResolver.h"
#include "AgentCore/notifications/AgentObjectPresence.h"
#include "AgentCore/notifications/NotificationAgentService.h"
#include "AgentCore/notifications/NotificationProducers.h"
#include "AgentCore/notifications/TerminalQuestionNotifier.h"
#include "AgentCore/notifications/TerminalRuleRetirement.h"
#include "AgentCore/preview/PreviewAgentService.h"
#include "AgentCore/processes/ProcessAgentService.h"
#include "AgentCore/processes/WorkspaceDirectories.h"
#include "AgentCore/terminal/TerminalAgentService.h"
#include "AgentCore/transfers/TransferService.h"
#include "AgentCore/workspaces/SearchAgentService.h"
#include "AgentCore/workspaces/WorkspaceService.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "DatabaseService/SQLiteDatabaseService.h"
#include "DatabaseService/SimulatorDatabaseService.h"
#include "DatabaseService/servers/ServerDatabases.h"
#include "PreviewService/HTTPProbe.h"
#include "PreviewService/ListeningSockets.h"
#include "PreviewService/LoopbackConnection.h"
#include "TransportKit/SuspendClock.h"
#include "Velmoran/app/ActivityJournalFeed.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "platform/processes/ProcessEnumerator.h"
#include "processes/ManagedLaunch.h"
#include "processes/OrphanRecovery.h"
#include "processes/ProcessObserver.h"
#include "processes/ProcessSampler.h"
#include "processes/ProcessSignaller.h"

namespace qv::app {

namespace {

constexpr std::int64_t latencyEchoPerSecond = 20;
constexpr auto watchInterval = std::chrono::milliseconds(300);
constexpr std::int64_t fileJobs = 4;
constexpr std::int64_t searchJobs = 2;
constexpr std::int64_t databaseJobs = 2;
constexpr std::int64_t discoveryJobs = 2;
constexpr std::int64_t samplerJobs = 2;
constexpr std::int64_t previewTunnelLimit = 32;

void addWorkspace(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  auto service = std::make_shared<agent::WorkspaceService>(wiring.executor, c.workspaces, c.storageWork, c.clock);
  service->startObserving();
  wiring.add(service);
  auto announcer = std::make_shared<agent::WorkspaceAnnouncer>(wiring.executor, service, c.sessions);
  announcer->start();
  wiring.onStop([service, announcer] {
    announcer->stop();
    service->stopObserving();
  });
}

void addFiles(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  agent::FileService::Parts parts;
  parts.executor = wiring.executor;
  parts.registry = c.workspaces;
  parts.guardian = c.pathGuard;
  parts.blocking = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", fileJobs);
  parts.now = c.clock;
  parts.systemFolders =
      std::make_shared<const files::SystemFolders>(files::SystemFolders::make(files::SystemFolders::Environment::current()));
  parts.watcher = files::DirectoryWatcher::make(wiring.executor, watchInterval);
  parts.journal = c.accessJournal;
  wiring.add(agent::FileService::make(std::move(parts)));
}

void addSearch(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  auto blocking = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", searchJobs);
  wiring.add(std::make_shared<agent::SearchAgentService>(wiring.executor, c.workspaces, c.pathGuard, std::move(blocking),
                                                         std::make_shared<files::SystemFileSystem>()));
}

// The notification service once it is registered: services built before it reach it through here.
class NotificationSlot {
 public:
  void set(std::weak_ptr<agent::NotificationAgentService> service) {
    std::lock_guard lock(mutex_);
    service_ = std::move(service);
  }
  std::shared_ptr<agent::NotificationAgentService> get() const {
    std::lock_guard lock(mutex_);
    return service_.lock();
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<agent::NotificationAgentService> service_;
};

// A device an approved delegation added is announced through the notification service.
std::function<concurrency::Async<void>(domain::DeviceID, std::string)> announcingNewDevices(
    const ServiceWiring& wiring, std::shared_ptr<const NotificationSlot> slot) {
  return [slot = std::move(slot), also = wiring.deviceAnnounced, clock = wiring.composition.clock](
             domain::DeviceID device, std::string name) -> concurrency::Async<void> {
    if (also) co_await also(device, name);
    auto service = slot->get();
    if (!service) co_return;
    auto event = agent::newDeviceEvent(device, name, clock());
    co_await service->publish(std::move(event), std::nullopt, std::nullopt, std::nullopt, false);
  };
}

void addControl(const ServiceWiring& wiring, std::shared_ptr<const NotificationSlot> notifications) {
  const auto& c = wiring.composition;
  auto approvals = std::make_shared<agent::DelegationApprovalService>(
      c.trustStore, c.auditLog, c.clock, announcingNewDevices(wiring, std::move(notifications)), c.storageWork);
  auto feed = std::make_shared<ActivityJournalFeed>(wiring.executor, c.activityJournal);
  auto diagnostics = agent::AgentDiagnosticsExport::over(c.diagnostics, c.diagnosticEnvironment);
  auto echo = agent::LatencyEchoResponder::make(latencyEchoPerSecond, c.clock);
  wiring.add(std::make_shared<agent::ControlAgentService>(std::move(approvals), std::move(feed), wiring.deviceLeft,
                                                          std::move(diagnostics), std::move(echo), c.clock));
}

// The service is handed back: the database exports offer their files for download through it.
concurrency::Async<std::shared_ptr<agent::TransferService>> addTransfers(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  agent::TransferService::Settings settings;
  settings.registry = c.workspaces;
  settings.guardian = c.pathGuard;
  settings.executor = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", 2);
  // Attachment uploads go to the session's folder; what a previous run left there goes at launch, and a
  // session's folder goes when its terminal ends.
  auto attachments = std::make_shared<agent::SessionAttachments>(
      wiring.executor, c.layout.attachments(),
      concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.attachments", 1), c.clock);
  co_await attachments->clearAtLaunch();
  attachments->watch(agent::SessionAttachments::endedTerminalSessions(wiring.executor, c.terminals->stateEvents()));
  wiring.onStop([attachments] { attachments->stopWatching(); });
  // What devices sent for their sessions does not outlive the agent.
  wiring.onLastStop([attachments] { return attachments->clearAtLaunch(); });
  settings.attachments = attachments;
  settings.stagingJournal = agent::UploadStagingJournal(c.layout.uploadStaging());
  settings.archiveEntries = agent::TransferService::archiveEntriesFolder(c.layout.root);
  settings.expiryCheck = agent::TransferService::idleTimeout;
  settings.acceptsWindow = true;
  settings.now = c.clock;
  auto transfers = agent::TransferService::make(wiring.executor, std::move(settings));
  // Staging files of uploads open at a crash go before any device can begin a new one.
  co_await transfers->recoverStaging();
  wiring.add(transfers);
  co_return transfers;
}

// The XDG download folder, else ~/Downloads.
std::filesystem::path downloadsFolder(const files::SystemFolders::Environment& environment) {
  const auto folders = files::SystemFolders::make(environment);
  for (const auto& [path, role] : folders.rolesByPath()) {
    if (role == domain::FolderRole::downloads) return path;
  }
  return environment.home / "Downloads";
}

// SQLite files of the workspaces, whose SQLite and walk jobs share the service's two threads, the
// simulator stores on two threads of their own, and the saved server connections.
void addDatabases(const ServiceWiring& wiring, std::shared_ptr<agent::TransferService> transfers) {
  const auto& c = wiring.composition;
  agent::DatabaseAgentService::Parts parts;
  parts.registry = c.workspaces;
  parts.guardian = c.pathGuard;
  parts.port = std::make_shared<databases::SQLiteDatabaseService>(
      concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.databases", databaseJobs));
  const auto environment = files::SystemFolders::Environment::current();
  // No simulator runs on this computer, so its devices folder is normally missing and the list empty.
  parts.simulators = std::make_shared<databases::SimulatorDatabaseService>(
      databases::SimulatorDatabaseService::devicesFolder(environment.home),
      concurrency::BlockingIOExecutor::make(wiring.executor, databases::SimulatorDatabaseService::executorLabel,
                                            databases::SimulatorDatabaseService::executorSlots));
  auto offer = [transfers](std::filesystem::path file) { return transfers->offerDownload(std::move(file)); };
  parts.exports = std::make_shared<const agent::DatabaseExports>(
      downloadsFolder(environment), c.databaseExportsDirectory, environment.home, std::move(offer), c.clock);
  parts.servers = c.serverDatabases;
  if (c.serverDatabases) wiring.onLastStop([servers = c.serverDatabases] { return servers->shutDown(); });
  wiring.add(std::make_shared<agent::DatabaseAgentService>(std::move(parts)));
}

// The probe's answer goes to the model once the service is registered.
concurrency::Async<void> addGit(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  agent::GitAgentService::Parts parts;
  parts.registry = c.workspaces;
  parts.guardian = c.pathGuard;
  parts.blocking = concurrency::BlockingIOExecutor::make(wiring.executor, std::string(git::GitRunner::executorLabel),
                                                         git::GitRunner::executorSlots);
  parts.runner = git::GitRunner::make(parts.blocking);
  parts.discovery = git::RepositoryDiscovery(
      git::RepositoryDiscovery::Limits::standard(),
      concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", discoveryJobs));
  parts.sshHosts =
      std::make_shared<agent::SSHConfigHostResolver>(childprocess::ToolRunner::make(wiring.executor));
  auto service = agent::GitAgentService::make(std::move(parts));
  wiring.add(service);
  auto version = co_await service->probe();
  std::optional<std::string> found;
  if (version) found = version->text();
  if (wiring.gitProbed) co_await wiring.gitProbed(std::move(found));
}

// Pushes are sealed with the agent's own key pair and go out through the rendezvous nodes.
std::shared_ptr<agent::NotificationAgentService> addNotificationService(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  auto keys = c.identity->keyPair();
  auto agent = c.identity->deviceID();
  if (!keys || !agent) return nullptr;
  notifications::NotificationFanout fanout(
      notifications::PayloadCrypto(std::make_shared<security::SealedNotification>(*keys)), *agent);
  auto sender = c.reachability->pushSender(c.clock);
  const auto& n = c.notifications;
  auto dispatcher = std::make_shared<const notifications::NotificationDispatcher>(
      n.rules, n.recipients, std::move(fanout), std::move(sender), n.presence, n.deferred);
  auto service = n.service(std::move(dispatcher));
  wiring.add(service);
  // The history saves a moment after each event; what the last moment recorded is written at the stop.
  wiring.onLastStop([history = n.history]() { return history->flush(); });
  return service;
}

// A definition nobody can be asked about is refused.
struct RefusingConfirmation final : processes::ManagedDefinitionConfirming {
  concurrency::Async<bool> confirm(processes::ManagedDefinitionReview) override { co_return false; }
};

// The live managed processes, as the agent counts its work.
class RegistryActiveWork final : public ActiveWorkPort {
 public:
  explicit RegistryActiveWork(std::shared_ptr<processes::ManagedRegistry> registry) : registry_(std::move(registry)) {}
  concurrency::Async<std::int64_t> activeCount() override { return registry_->activeCount(); }

 private:
  std::shared_ptr<processes::ManagedRegistry> registry_;
};

// Every change of a managed process has the agent count its work again.
class ManagedProcessesChanged final : public processes::ManagedProcessObserving {
 public:
  explicit ManagedProcessesChanged(std::function<concurrency::Async<void>()> refresh) : refresh_(std::move(refresh)) {}
  concurrency::Async<void> managedProcessDidChange(domain::ManagedProcess) override {
    if (refresh_) co_await refresh_();
  }

 private:
  std::function<concurrency::Async<void>()> refresh_;
};

// A crash that stays down is announced through the notification service, once it exists.
agent::EventPublishing publishingThrough(std::shared_ptr<const NotificationSlot> slot) {
  return [slot = std::move(slot)](domain::DomainEvent event) -> concurrency::Async<void> {
    auto service = slot->get();
    if (!service) co_return;
    co_await service->publish(std::move(event), std::nullopt, std::nullopt, std::nullopt, false);
  };
}

// The process table, the managed processes and their request service. Managed processes outlive the
// agent, so nothing of them stops with it; where the user's service manager runs, each runs in a
// transient scope of its own. The registry's observers, in order: the service's fan-out, the agent's
// work count and the crash notifier.
concurrency::Async<std::shared_ptr<processes::ManagedRegistry>> addProcesses(
    const ServiceWiring& wiring, std::shared_ptr<const NotificationSlot> notifications) {
  const auto& c = wiring.composition;
  auto table = std::make_shared<const platform::ProcfsProcessEnumerator>();
  auto blocking = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", samplerJobs);
  auto sampler = processes::ProcessSampler::make(wiring.executor, table, blocking, c.clock);
  auto directories = std::make_shared<agent::WorkspaceDirectories>(c.workspaces, c.pathGuard, c.storageWork);
  std::shared_ptr<processes::ManagedDefinitionConfirming> confirmation = wiring.ownerQuestions.definitions;
  if (!confirmation) confirmation = std::make_shared<RefusingConfirmation>();
  auto registry = processes::ManagedRegistry::make(
      wiring.executor, {.storage = std::make_shared<processes::FileManagedProcessStorage>(
                            c.layout.managedProcesses()),
                        .directories = directories,
                        .confirmation = std::move(confirmation),
                        .blocking = c.storageWork,
                        .sleep = {},
                        .now = c.clock,
                        .inTransientScope = processes::userServiceManagerRuns()});
  agent::ProcessAgentService::Parts parts;
  parts.executor = wiring.executor;
  parts.sampler = sampler;
  parts.observer = processes::ProcessObserver::make(wiring.executor, sampler);
  parts.signaller = processes::ProcessSignaller::make(wiring.executor, sampler, c.clock);
  parts.registry = registry;
  parts.directories = directories;
  parts.auditLog = c.auditLog;
  parts.blocking = c.storageWork;
  // The notification rules of a removed process retire once notifications keep such rules.
  parts.removed = [](domain::ManagedProcessID) -> concurrency::Async<void> { co_return; };
  parts.now = c.clock;
  auto service = std::make_shared<agent::ProcessAgentService>(std::move(parts));
  wiring.add(service);
  std::vector<std::shared_ptr<processes::ManagedProcessObserving>> observers{
      service->stateBridge(), std::make_shared<ManagedProcessesChanged>(wiring.refreshCounters),
      std::make_shared<agent::ManagedProcessCrashNotifier>(publishingThrough(std::move(notifications)))};
  co_await registry->setObserver(std::make_shared<processes::ManagedProcessObservers>(std::move(observers)));
  if (wiring.managedProcessesCounted) co_await wiring.managedProcessesCounted(std::make_shared<RegistryActiveWork>(registry));
  co_return registry;
}

void addPreview(const ServiceWiring& wiring) {
  agent::PreviewAgentService::Parts parts;
  parts.executor = wiring.executor;
  parts.connector = preview::makeLoopbackConnector(wiring.executor);
  parts.sockets = std::make_shared<const preview::SystemListeningSockets>(::getpid());
  parts.prober = preview::HTTPProbe::make(wiring.executor, preview::makeLoopbackConnector(wiring.executor));
  parts.blocking = concurrency::BlockingIOExecutor::make(wiring.executor, "quorvantel.blocking-io", 1);
  parts.limit = previewTunnelLimit;
  wiring.add(std::make_shared<agent::PreviewAgentService>(std::move(parts)));
}

// Each managed process the previous run left running is put to the owner, one at a time, and the answer
// carried out before the next question.
concurrency::Async<void> recoverOrphans(const ServiceWiring& wiring, std::shared_ptr<processes::ManagedRegistry> registry) {
  auto recovery = processes::OrphanRecovery::make(wiring.executor, std::move(registry),
                                                  std::make_shared<const platform::ProcfsProcessEnumerator>(),
                                                  wiring.composition.storageWork);
  auto orphans = co_await recovery->findOrphans();
  for (auto& orphan : orphans) {
    auto choice = OrphanChoice::leave;
    if (wiring.ownerQuestions.orphans) choice = co_await wiring.ownerQuestions.orphans(orphan);
    const auto name = "\u201C" + orphan.name + "\u201D";
    if (choice == OrphanChoice::takeOver) {
      co_await recovery->adopt(std::move(orphan));
      if (wiring.notePrivately) co_await wiring.notePrivately(name + " was taken over");
    } else if (choice == OrphanChoice::terminate) {
      co_await recovery->terminate(std::move(orphan));
      if (wiring.notePrivately) co_await wiring.notePrivately(name + " was terminated");
    } else {
      co_await recovery->leave(std::move(orphan));
    }
  }
}

agent::TerminalRuleRetirement::Sleep suspendCountingSleep() {
  return [](agent::TerminalRuleRetirement::Duration span, concurrency::CancelToken token) {
    return transport::sleepCountingSuspend(span, std::move(token));
  };
}

// What produces events from the terminals: finished marked commands and questions a program waits at,
// and the retirement of ended terminals' rules. Rules ask the terminal registry whether their session
// still exists; AI sessions and managed processes are told once their registries join. Gives the
// question notifier, whose announced questions mark sessions as waiting for an answer.
concurrency::Async<std::shared_ptr<agent::TerminalQuestionNotifier>> addNotificationProducers(
    const ServiceWiring& wiring, std::shared_ptr<agent::NotificationAgentService> service) {
  const auto& c = wiring.composition;
  auto terminals = c.terminals;
  auto rules = c.notifications.rules;
  auto presence = std::make_shared<const agent::AgentObjectPresence>(
      nullptr, agent::AgentObjectPresence::terminalsOf(terminals), nullptr);
  co_await rules->setPresence(std::move(presence));
  if (!service) co_return nullptr;
  auto publish = agent::publishingTo(service);

  auto commands = std::make_shared<agent::MarkedCommandNotifier>([terminals] { return terminals->markCompletions(); },
                                                                 c.clock, publish);
  commands->start(wiring.executor);

  auto retirement = std::make_shared<agent::TerminalRuleRetirement>(
      wiring.executor, [terminals] { return terminals->stateEvents(); }, [terminals] { return terminals->removals(); },
      agent::TerminalRuleRetirement::defaultGrace, suspendCountingSleep(),
      [rules](std::string key) -> concurrency::Async<void> { (void)co_await rules->retire(std::move(key)); });
  retirement->start();

  agent::TerminalQuestionNotifier::Sources sources;
  sources.sessions = [terminals] { return terminals->sessions(); };
  sources.recentOutput = [terminals](domain::TerminalSessionID id, std::int64_t limit) {
    return terminals->recentOutput(id, limit);
  };
  auto asks = [weak = std::weak_ptr(service)](domain::DomainEvent event,
                                              contracts::WatchQuestion question) -> concurrency::Async<void> {
    auto held = weak.lock();
    if (!held) co_return;
    (void)co_await held->publish(std::move(event), std::nullopt, std::move(question), std::nullopt, false);
  };
  auto questions = std::make_shared<agent::TerminalQuestionNotifier>(
      wiring.executor, std::move(sources), agent::TerminalQuestionNotifier::standardReader(), c.clock, std::move(asks),
      suspendCountingSleep());
  questions->start();

  wiring.onStop([commands, retirement, questions] {
    commands->stop();
    retirement->stop();
    questions->stop();
  });
  co_return questions;
}

// A session waits for an answer while the question notifier holds its question as announced.
void addTerminal(const ServiceWiring& wiring, std::shared_ptr<agent::TerminalQuestionNotifier> questions) {
  auto awaiting = [questions]() -> concurrency::Async<std::unordered_set<domain::TerminalSessionID>> {
    if (!questions) co_return std::unordered_set<domain::TerminalSessionID>{};
    co_return questions->reportedSessions();
  };
  wiring.add(std::make_shared<agent::TerminalAgentService>(wiring.composition.terminals, std::move(awaiting)));
}

}  // namespace

concurrency::Async<void> registerRequestServices(const ServiceWiring& wiring) {
  auto notifications = std::make_shared<NotificationSlot>();
  addWorkspace(wiring);
  addFiles(wiring);
  addControl(wiring, notifications);
  // Transfer service, with the removal of attachments when a session ends; the database exports offer
  // their files through it.
  auto transfers = co_await addTransfers(wiring);
  addSearch(wiring);
  addDatabases(wiring, std::move(transfers));
  // Git service, then the probe for the git version.
  co_await addGit(wiring);
  // AI session service.
  // Process service, local preview service, then the managed processes the previous run left running.
  auto managed = co_await addProcesses(wiring, notifications);
  addPreview(wiring);
  co_await recoverOrphans(wiring, std::move(managed));
  // Notification service (after the managed-process observers and the notification rules), then what
  // produces its events from the terminals.
  auto notificationService = addNotificationService(wiring);
  notifications->set(notificationService);
  auto questions = co_await addNotificationProducers(wiring, notificationService);
  // Build-watch service.
  // Terminal service: the last registration.
  addTerminal(wiring, std::move(questions));
  co_return;
}

}  // namespace qv::app
