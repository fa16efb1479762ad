// Request services in their registration order. A domain whose subsystem is not built yet keeps its
// place as a comment, so it is added where it belongs.
#include "Velmoran/app/ServiceWiring.h"

#include "AgentCore/AgentDiagnosticsExport.h"
#include "AgentCore/ControlAgentService.h"
#include "AgentCore/DelegationApprovalService.h"
#include "AgentCore/LatencyEchoResponder.h"
#include "AgentCore/databases/DatabaseAgentService.h"
#include "AgentCore/files/FileService.h"
#include "AgentCore/git/GitAgentService.h"
#include "AgentCore/git/SSHConfigHostResolver.h"
#include "AgentCore/notifications/NotificationAgentService.h"
#include "AgentCore/terminal/TerminalAgentService.h"
#include "AgentCore/transfers/TransferService.h"
#include "AgentCore/workspaces/SearchAgentService.h"
#include "AgentCore/workspaces/WorkspaceService.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "DatabaseService/SQLiteDatabaseService.h"
#include "DatabaseService/SimulatorDatabaseService.h"
#include "Velmoran/app/ActivityJournalFeed.h"

namespace qv::app {

namespace {

constexpr std::int64_t latencyEchoPerSecond = 20;
constexpr auto watchInterval = std::chrono::milliseconds(300);
constexpr std::int64_t fileJobs = 4;
constexpr std::int64_t searchJobs = 2;
constexpr std::int64_t databaseJobs = 2;
constexpr std::int64_t discoveryJobs = 2;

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

void addControl(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  auto approvals = std::make_shared<agent::DelegationApprovalService>(c.trustStore, c.auditLog, c.clock,
                                                                      wiring.deviceAnnounced, c.storageWork);
  auto feed = std::make_shared<ActivityJournalFeed>(wiring.executor, c.activityJournal);
  auto diagnostics = agent::AgentDiagnosticsExport::over(c.diagnostics, c.diagnosticEnvironment);
  auto echo = agent::LatencyEchoResponder::make(wiring.executor, latencyEchoPerSecond, c.clock);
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

// SQLite files of the workspaces, whose SQLite and walk jobs share the service's two threads, and the
// simulator stores on two threads of their own.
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

// Pushes are sealed with the agent's own key pair; until pushes go out through rendezvous nodes the
// sender refuses every push, and the log says so.
void addNotifications(const ServiceWiring& wiring) {
  const auto& c = wiring.composition;
  auto keys = c.identity->keyPair();
  auto agent = c.identity->deviceID();
  if (!keys || !agent) return;
  notifications::NotificationFanout fanout(
      notifications::PayloadCrypto(std::make_shared<security::SealedNotification>(*keys)), *agent);
  auto sender = std::make_shared<notifications::RefusingPushSender>("no rendezvous node forwards pushes yet");
  const auto& n = c.notifications;
  auto dispatcher = std::make_shared<const notifications::NotificationDispatcher>(
      n.rules, n.recipients, std::move(fanout), std::move(sender), n.presence, n.deferred);
  wiring.add(n.service(std::move(dispatcher)));
}

// No session waits for an answer until the terminal question notifier joins.
void addTerminal(const ServiceWiring& wiring) {
  auto awaiting = []() -> concurrency::Async<std::unordered_set<domain::TerminalSessionID>> {
    co_return std::unordered_set<domain::TerminalSessionID>{};
  };
  wiring.add(std::make_shared<agent::TerminalAgentService>(wiring.composition.terminals, std::move(awaiting)));
}

}  // namespace

concurrency::Async<void> registerRequestServices(const ServiceWiring& wiring) {
  addWorkspace(wiring);
  addFiles(wiring);
  addControl(wiring);
  // Transfer service, with the removal of attachments when a session ends; the database exports offer
  // their files through it.
  auto transfers = co_await addTransfers(wiring);
  addSearch(wiring);
  addDatabases(wiring, std::move(transfers));
  // Git service, then the probe for the git version.
  co_await addGit(wiring);
  // AI session service.
  // Process service.
  // Local preview service.
  // Notification service (after the managed-process observers and the notification rules).
  addNotifications(wiring);
  // Build-watch service.
  // Terminal service: the last registration.
  addTerminal(wiring);
  co_return;
}

}  // namespace qv::app
