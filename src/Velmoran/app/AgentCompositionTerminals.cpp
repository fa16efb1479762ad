// The composition's terminal sessions, and the parts the agent model works with (which include the
// terminal sessions as the model counts and ends them).
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceTerminalLocator.h"
#include "ChildProcess/ChildProcessPlan.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "FileService/WorkspaceStorage.h"
#include "TerminalService/TerminalSessions.h"
#include "Velmoran/app/AgentCompositionSteps.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/app/RegistryTerminalSessions.h"
#include "Velmoran/app/SessionHolderSteps.h"
#include "Velmoran/app/TerminalLimits.h"
#include "Velmoran/model/AgentModel.h"

namespace qv::app {

std::shared_ptr<terminal::TerminalSessions> composeTerminals(const concurrency::Executor& executor,
                                                             const AgentComposition& c, std::int64_t scrollbackBytes) {
  auto locator = std::make_shared<agent::WorkspaceTerminalLocator>(
      c.workspaces, std::make_shared<agent::PathGuard>(std::make_shared<files::SystemFileSystem>()),
      std::make_shared<files::SystemFileSystem>(), c.storageWork);
  const terminal::SandboxProfile::HostFolders hostFolders{c.layout.root, c.sessionHolderDirectory};
  auto makeConfiguration = [hostFolders](std::string directory, domain::TerminalSize size, std::int64_t scrollbackBytes,
                                         const terminal::SandboxProfile& sandbox) {
    return terminal::PTYConfiguration::loginShell(std::move(directory), size, childprocess::InheritedEnvironment::current(),
                                                  scrollbackBytes, sandbox, hostFolders);
  };
  return concurrency::makeActor<terminal::TerminalSessions>(
      executor, std::move(locator), terminalLimits(scrollbackBytes, c.layout.terminalSpill()),
      concurrency::makeActor<terminal::ResizeCoalescer>(executor, AgentComposition::terminalResizeInterval),
      c.clock, terminal::TerminalLinkShim{c.layout.terminalLinks()},
      [](const domain::Url& address) { terminal::TerminalLinkShim::openOnHost(address); }, std::move(makeConfiguration),
      concurrency::BlockingIOExecutor::make(executor, "quorvantel.terminal-launch", 2));
}

terminal::TerminalSessions::Limits terminalLimits(std::int64_t scrollbackBytes, std::filesystem::path spillDirectory) {
  terminal::TerminalSessions::Limits limits;
  limits.maxSessions = AgentComposition::terminalSessionLimit;
  limits.scrollbackBytes = scrollbackBytes;
  limits.scrollbackMemoryBytes = std::min(scrollbackBytes, AgentComposition::terminalMemoryBytes);
  limits.spillDirectory = std::move(spillDirectory);
  limits.outputQueueDepth = 16;
  limits.idleTimeout = std::chrono::seconds(86400);
  limits.exitedRetention = std::chrono::seconds(300);
  limits.sweepInterval = std::chrono::seconds(60);
  return limits;
}

AgentModelServices AgentComposition::modelServices() const {
  AgentModelServices services;
  services.settings = settings;
  services.identity = identity;
  services.trustStore = trustStore;
  services.auditLog = auditLog;
  services.pairing = pairing;
  services.pairingService = pairingService;
  services.authorizer = authorizer;
  services.acceptor = acceptor;
  services.sessions = sessions;
  services.revocation = revocation;
  services.lifecycle = lifecycle;
  services.hostPermissions = hostPermissions;
  services.permissions = permissions;
  services.workspaces = workspaces;
  services.pathGuard = pathGuard;
  services.accessJournal = accessJournal;
  services.diagnostics = diagnostics;
  services.diagnosticsLocation = diagnosticsLocation;
  services.rendezvous = reachability->endpointsPort();
  services.nodes = reachability->nodesPort();
  services.terminals = std::make_shared<RegistryTerminalSessions>(terminals);
  if (aiSessions) services.aiSessions = aiSessionsPort(aiSessions);
  services.previousHolders = std::make_shared<HolderFolderPreviousHolders>(sessionHolderDirectory);
  services.blocking = storageWork;
  services.storageFailure = storageFailure;
  services.databaseStore = databaseConnections;
  services.serverDatabases = serverDatabases;
  return services;
}

}  // namespace qv::app
