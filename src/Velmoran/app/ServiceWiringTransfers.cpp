// Wiring of the transfer service with its session attachments and upload staging, and of the database
// service whose exports are offered for download through it.
#include "AgentCore/databases/DatabaseAgentService.h"
#include "AgentCore/transfers/TransferService.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "DatabaseService/SQLiteDatabaseService.h"
#include "DatabaseService/SimulatorDatabaseService.h"
#include "DatabaseService/servers/ServerDatabases.h"
#include "FileService/SystemFolders.h"
#include "Velmoran/app/ServiceWiringSteps.h"

namespace qv::app {

namespace {

constexpr std::int64_t databaseJobs = 2;

// The XDG download folder, else ~/Downloads.
std::filesystem::path downloadsFolder(const files::SystemFolders::Environment& environment) {
  const auto folders = files::SystemFolders::make(environment);
  for (const auto& [path, role] : folders.rolesByPath()) {
    if (role == domain::FolderRole::downloads) return path;
  }
  return environment.home / "Downloads";
}

}  // namespace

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
  attachments->watch(agent::SessionAttachments::endedTerminalSessions(wiring.executor, terminalStateEvents(c)));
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

}  // namespace qv::app
