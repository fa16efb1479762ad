// The composition's steps, in the order the parts depend on each other.
#include "Velmoran/app/AgentComposition.h"

#include <iostream>
#include <limits>

#include "AIService/AdapterRegistry.h"
#include "AIService/CustomToolStore.h"
#include "AIService/SessionArchive.h"
#include "AIService/ToolCatalog.h"
#include "AgentCore/AgentLifecyclePlatform.h"
#include "AgentCore/AvahiServiceBrowsing.h"
#include "AgentCore/SystemMacPermissions.h"
#include "AgentCore/journal/AccessJournalStorage.h"
#include "AgentCore/liveops/AgentLiveOps.h"
#include "AgentCore/updates/AgentInstallation.h"
#include "ChildProcess/ChildProcessPlan.h"
#include "DatabaseService/servers/ServerDatabases.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "AgentCore/workspaces/WorkspaceTerminalLocator.h"
#include "Diagnostics/DiagnosticStorage.h"
#include "FileService/WorkspaceStorage.h"
#include "core/AppInfo.h"
#include "deployment/Contour.h"
#include "domain/Calendar.h"
#include "platform/power/LogindClient.h"
#include "platform/power/XdgAutostart.h"
#include "platform/system/SystemInfo.h"
#include "Velmoran/app/AIToolsOwner.h"
#include "Velmoran/app/RegistryTerminalSessions.h"
#include "Velmoran/app/SystemTerminalOpener.h"
#include "Velmoran/app/SessionHolderSteps.h"

namespace qv::app {

using concurrency::Async;

std::string AgentComposition::contourName() {
  return deployment::currentContour() == deployment::Contour::production ? "production" : "stage";
}

AgentComposition AgentComposition::make(const CompositionInputs& inputs) {
  AgentComposition c;
  const auto& executor = inputs.executor;
  c.clock = inputs.clock;
  const auto& clock = SystemClock::shared();

  // Data folder: the user's data home, else a private temporary folder and a note saying so.
  auto resolved = agent::ResolvedStorage::resolve(inputs.environment);
  c.layout = resolved.layout;
  c.storageFailure = resolved.storageFailure;
  c.settings = platform::FileSettingsSuites(c.layout.root).standard();
  const AgentSettings stored(c.settings);
  c.secrets = std::make_shared<platform::SecretStore>(platform::SecretStore::folderIn(c.layout.root));
  c.storageWork = concurrency::BlockingIOExecutor::make(executor, "quorvantel.storage", 2);

  // Device identity: this system has no hardware key store, so the keychain store always serves.
  auto keychainKeys = std::make_shared<security::KeychainKeyStore>(c.secrets, std::string(keychainService),
                                                                   std::string(security::KeychainKeyStore::agentAccount));
  auto keys = std::make_shared<security::SecureEnclaveKeyStore>(
      std::string(keychainService), keychainKeys, std::make_shared<security::UnavailableHardwareKeyBackend>());
  c.identity = std::make_shared<security::DeviceIdentity>(keys);

  // Trust store, its storage watched by the listener's key gate.
  c.peerGate = std::make_shared<PeerKeyGate>();
  auto trustStorage = std::make_shared<security::KeychainTrustStorage>(
      c.secrets, std::string(keychainService), std::string(security::KeychainTrustStorage::agentAccount));
  c.trustStore = std::make_shared<security::TrustStore>(std::make_shared<GatedTrustStorage>(trustStorage, c.peerGate),
                                                        c.clock);
  c.deviceNaming = [trustStore = c.trustStore, work = c.storageWork](
                       domain::DeviceID device) -> Async<std::optional<std::string>> {
    auto lookUp = [trustStore, device]() -> std::optional<std::string> {
      auto found = trustStore->device(device);
      if (!found || !*found) return std::nullopt;
      return (**found).name();
    };
    auto named = co_await work->run(std::move(lookUp));
    co_return named ? *named : std::nullopt;
  };

  // Activity journal and the security audit log that feeds it.
  c.activityJournal = agent::ActivityJournal::make(
      executor, std::make_shared<agent::FileActivityJournalStorage>(c.layout.activityJournal()), activityJournalLimit,
      c.deviceNaming, clock, c.storageWork);
  c.auditLog = std::make_shared<security::SecurityAuditLog>(
      std::make_shared<security::FileAuditStorage>(c.layout.securityLog()), security::SecurityAuditLog::agentCapacity,
      c.activityJournal, c.clock);

  // Workspaces.
  c.workspaces = std::make_shared<agent::WorkspaceRegistry>(
      std::make_shared<files::FileWorkspaceStorage>(c.layout.workspaces()),
      std::make_shared<agent::FolderBookmarks>(), std::make_shared<files::SystemFileSystem>(), c.auditLog);
  c.pathGuard = std::make_shared<agent::PathGuard>(std::make_shared<files::SystemFileSystem>());

  // The rendezvous directory with the contour's default nodes joins here.

  // Access journal.
  c.accessJournalLocation = c.layout.accessJournal();
  c.accessJournal = agent::AccessJournal::make(
      executor, std::make_shared<agent::FileAccessJournalStorage>(c.accessJournalLocation, domain::Calendar::current()),
      agent::AccessJournalLimits{}, stored.accessJournalEnabled(),
      c.deviceNaming, accessJournalWindow, clock, c.storageWork);

  // Folder locations.
  c.diagnosticsLocation = c.layout.diagnostics();
  c.updatesDirectory = c.layout.updates();
  c.databaseExportsDirectory = c.layout.databaseExports();
  c.sessionHolderDirectory = c.layout.sessionHolder();

  // Diagnostic log.
  c.diagnosticEnvironment = diagnostics::DiagnosticEnvironment::make(agent::AgentInstallation::runningApp(), c.clock(), contourName(),
                                                                     platform::LinuxSystemInfo());
  c.diagnostics = diagnostics::DiagnosticLog::make(
      executor,
      std::make_shared<diagnostics::FileDiagnosticStorage>(c.diagnosticsLocation, c.diagnosticEnvironment),
      diagnostics::DiagnosticLog::Limits{}, stored.diagnosticsDetailed(),
      c.storageWork);

  // Live ops with the cached service manifest; nothing is fetched before the start asks. The node
  // directory joins here.
  c.liveOps = agent::AgentLiveOps::compose({&deployment::deployment(deployment::currentContour()),
                                            c.layout.serviceManifest(), c.settings, c.diagnostics, executor,
                                            c.storageWork});

  // Ability switches, read now.
  c.permissions = agent::AgentPermissionsRegistry::make(
      executor, std::make_shared<agent::UserDefaultsPermissionsStorage>(c.settings));

  // Service registry; the start registers the services.
  c.services = std::make_shared<agent::ServiceRegistry>(c.accessJournal, c.diagnostics, c.permissions, c.clock);

  // Notification rules, event history, push recipients, Live Activities and active screens; attachments,
  // upload staging, build watching and database connections join here, in that order.
  c.notifications = agent::NotificationObjects::make(executor, c.storageWork, c.layout, c.clock);
  if (auto connections = databases::DatabaseConnectionStore::open(
          c.layout.databaseConnections(),
          std::make_shared<databases::SecretItemDatabaseSecrets>(
              c.secrets, std::string(databases::SecretItemDatabaseSecrets::agentService)))) {
    c.databaseConnections = std::shared_ptr(std::move(*connections));
    c.serverDatabases = databases::ServerDatabases::make(c.databaseConnections, executor);
  }

  // Pairing.
  c.invitations = std::make_shared<security::PairingInvitationIssuer>(invitationLifetime, c.clock);
  c.pairing = std::make_shared<security::PairingCoordinator>(c.invitations, c.trustStore, c.auditLog,
                                                             confirmationTimeout, c.clock);
  // While an invitation is out, the listener lets unknown keys through to the authoriser.
  c.peerGate->setPairingOpen([invitations = c.invitations] { return invitations->pendingCount() > 0; });
  c.pairingService = agent::PairingService::make(executor, c.pairing, confirmationTimeout, c.storageWork);

  // Admission.
  c.authorizer = agent::ConnectionAuthorizer::make(executor, c.trustStore, c.auditLog, c.clock, c.storageWork);
  c.acceptor = agent::ConnectionAcceptor::make(executor, c.trustStore, c.auditLog, stored.deviceLimit(), c.clock,
                                               c.storageWork);

  // Sessions and revocation; a revoked device's push address, Live Activities, held pushes and live
  // subscriptions go with it.
  c.sessions = agent::SessionRegistry::make(executor);
  c.revocation = security::RevocationCoordinator::make(c.trustStore, c.auditLog, c.sessions,
                                                       {c.notifications.forgetting()}, c.storageWork);

  // Lifecycle: wakefulness through logind where it runs, start at login as an autostart entry.
  auto logind = platform::LogindClient::connect(inputs.logindBus);
  // An installed agent starts at login through the install's `current` link, so that an update or a
  // rollback changes what starts; a build tree starts its own executable.
  auto autostart = platform::XdgAutostart::forCurrentUser(inputs.environment);
  if (auto installation = agent::AgentInstallation::running(); autostart && installation) {
    autostart = platform::XdgAutostart(autostart->entry().parent_path(), installation->launchPath());
  }
  c.lifecycle = agent::AgentLifecycle::make(
      executor, agent::LogindSleepPrevention::make(executor, logind),
      std::make_shared<agent::LoginItemAutostart>(std::move(autostart),
                                                  c.storageWork),
      std::make_shared<agent::LogindWakeMonitor>(logind), std::make_shared<agent::LogindScreenMonitor>(),
      stored.keepsScreenUnlocked());

  // Privacy permissions, probed on this computer; the permissions window shows them.
  c.hostPermissions = agent::MacPermissionsModel::make(
      executor,
      std::make_shared<agent::SystemMacPermissions>(std::make_shared<agent::AvahiServiceBrowsing>(executor),
                                                    c.storageWork, std::string(agent::SystemMacPermissions::agentServiceType),
                                                    inputs.environment),
      std::make_shared<agent::DefaultsPermissionMemory>(c.settings), false);

  // Terminal sessions. The stored idle time-out is applied by the start; until then the default holds.
  auto locator = std::make_shared<agent::WorkspaceTerminalLocator>(
      c.workspaces, std::make_shared<agent::PathGuard>(std::make_shared<files::SystemFileSystem>()),
      std::make_shared<files::SystemFileSystem>(), c.storageWork);
  const terminal::SandboxProfile::HostFolders hostFolders{c.layout.root, c.sessionHolderDirectory};
  auto makeConfiguration = [hostFolders](std::string directory, domain::TerminalSize size, std::int64_t scrollbackBytes,
                                         const terminal::SandboxProfile& sandbox) {
    return terminal::PTYConfiguration::loginShell(std::move(directory), size, childprocess::InheritedEnvironment::current(),
                                                  scrollbackBytes, sandbox, hostFolders);
  };
  c.terminals = concurrency::makeActor<terminal::TerminalSessions>(
      executor, std::move(locator), terminalLimits(stored.scrollbackBytes(), c.layout.terminalSpill()),
      concurrency::makeActor<terminal::ResizeCoalescer>(executor, terminalResizeInterval),
      c.clock, terminal::TerminalLinkShim{c.layout.terminalLinks()},
      [](const domain::Url& address) { terminal::TerminalLinkShim::openOnHost(address); }, std::move(makeConfiguration),
      concurrency::BlockingIOExecutor::make(executor, "quorvantel.terminal-launch", 2));

  // AI tools: the profiles beside the program and the owner's, loaded once, and the tools the owner
  // added, which an adapter list built without them would ignore until the owner changed something.
  c.aiBuiltInProfiles = ai::ProfileLibrary::builtInFolder(AppInfo::current().executablePath);
  c.aiProfileConfirmation = std::make_shared<ProfileConfirmationRelay>();
  c.aiProfiles = std::make_shared<ai::UserProfiles>(c.layout.aiProfiles(), c.aiProfileConfirmation, c.storageWork);
  c.aiCustomTools = std::make_shared<ai::CustomToolStore>(c.layout.aiCustomTools());
  const auto profiles = ai::ProfileLibrary{c.aiBuiltInProfiles, c.layout.aiProfiles()}.load();
  c.aiAdapters = std::make_shared<ai::AdapterRegistry>(
      ai::ToolCatalog::adapters(ai::builtInKnownTools(), c.aiCustomTools->all(), profiles.profiles),
      ai::AdapterRegistry::genericFallback());
  c.aiArchive = std::make_shared<ai::SessionArchive>(c.layout.aiArchive(), ai::SessionArchive::Limits{50});
  c.aiTerminalOpener = std::make_shared<SystemTerminalOpener>(inputs.environment, [](const std::string& text) {
    std::cout << text << std::flush;
  });

  // AI sessions and the process parts join here.
  return c;
}

terminal::TerminalSessions::Limits AgentComposition::terminalLimits(std::int64_t scrollbackBytes,
                                                                    std::filesystem::path spillDirectory) {
  terminal::TerminalSessions::Limits limits;
  limits.maxSessions = terminalSessionLimit;
  limits.scrollbackBytes = scrollbackBytes;
  limits.scrollbackMemoryBytes = std::min(scrollbackBytes, terminalMemoryBytes);
  limits.spillDirectory = std::move(spillDirectory);
  limits.outputQueueDepth = 16;
  limits.idleTimeout = std::chrono::seconds(86400);
  limits.exitedRetention = std::chrono::seconds(300);
  limits.sweepInterval = std::chrono::seconds(60);
  return limits;
}

AIToolParts AgentComposition::aiToolParts() const {
  return AIToolParts{aiBuiltInProfiles, aiProfiles, aiCustomTools, aiAdapters, aiArchive, storageWork};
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
  // The rendezvous node list joins here.
  services.terminals = std::make_shared<RegistryTerminalSessions>(terminals);
  services.previousHolders = std::make_shared<HolderFolderPreviousHolders>(sessionHolderDirectory);
  services.blocking = storageWork;
  services.storageFailure = storageFailure;
  return services;
}

}  // namespace qv::app
