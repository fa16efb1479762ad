// The composition's steps, in the order the parts depend on each other.
#include "Velmoran/app/AgentComposition.h"

#include <iostream>
#include <limits>

#include "AIService/AdapterRegistry.h"
#include "AIService/CustomToolStore.h"
#include "AIService/SessionArchive.h"
#include "AIService/ToolCatalog.h"
#include "AgentCore/AgentPermissionsRegistry.h"
#include "AgentCore/ConnectionAcceptor.h"
#include "AgentCore/ConnectionAuthorizer.h"
#include "AgentCore/PairingService.h"
#include "AgentCore/ServiceRegistry.h"
#include "AgentCore/SessionRegistry.h"
#include "AgentCore/journal/AccessJournal.h"
#include "AgentCore/journal/ActivityJournal.h"
#include "AgentCore/notifications/NotificationObjects.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Diagnostics/DiagnosticLog.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityKit/PairingCoordinator.h"
#include "SecurityKit/RevocationCoordinator.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TrustStore.h"
#include "Velmoran/app/AgentCompositionSteps.h"
#include "Velmoran/app/PeerKeyGate.h"
#include "Velmoran/app/ReachabilityWiring.h"
#include "Velmoran/model/AgentSettings.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/SettingsStore.h"
#include "AgentCore/journal/AccessJournalStorage.h"
#include "AgentCore/liveops/AgentLiveOps.h"
#include "AgentCore/updates/AgentInstallation.h"
#include "DatabaseService/servers/ServerDatabases.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "Diagnostics/DiagnosticStorage.h"
#include "FileService/WorkspaceStorage.h"
#include "core/AppInfo.h"
#include "deployment/Contour.h"
#include "domain/Calendar.h"
#include "platform/system/SystemInfo.h"
#include "Velmoran/app/AIToolsOwner.h"
#include "Velmoran/app/SystemTerminalOpener.h"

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

  // Live ops with the cached service manifest; nothing is fetched before the start asks. Then the
  // rendezvous list with the contour's default nodes and the node directory.
  const auto* contour = inputs.deployment ? inputs.deployment : &deployment::deployment(deployment::currentContour());
  c.liveOps = agent::AgentLiveOps::compose({contour, c.layout.serviceManifest(), c.settings, c.diagnostics, executor,
                                            c.storageWork});
  c.reachability = Reachability::compose(c.layout, c.auditLog, c.storageWork, c.liveOps, contour->defaultNodes);

  // Ability switches, read now.
  c.permissions = agent::AgentPermissionsRegistry::make(
      executor, std::make_shared<agent::UserDefaultsPermissionsStorage>(c.settings));

  // Service registry; the start registers the services.
  c.services = std::make_shared<agent::ServiceRegistry>(c.accessJournal, c.diagnostics, c.permissions, c.clock);

  // Notification rules, event history, push recipients, Live Activities and active screens; attachments,
  // upload staging, build watching and database connections join here, in that order.
  c.notifications = std::make_shared<const agent::NotificationObjects>(
      agent::NotificationObjects::make(executor, c.storageWork, c.layout, c.clock));
  composeBuildWatching(inputs, c);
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
                                                       {c.notifications->forgetting()}, c.storageWork);



  // Lifecycle: wakefulness through logind where it runs, start at login as an autostart entry.
  c.lifecycle = composeLifecycle(inputs, c, stored.keepsScreenUnlocked());
  // Privacy permissions, probed on this computer; the permissions window shows them.
  c.hostPermissions = composeHostPermissions(inputs, c);
  // Terminal sessions. The stored idle time-out is applied by the start; until then the default holds.
  c.terminals = composeTerminals(executor, c, stored.scrollbackBytes());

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

  c.homeFolder = inputs.environment("HOME").value_or("");
  c.aiSessions = composeAISessions(inputs, c);
  c.imageCodec = composeImageCodec(inputs);

  // The process parts join here.
  return c;
}


std::shared_ptr<notifications::ClientPresenceRegistry> AgentComposition::clientPresence() const {
  return notifications ? notifications->presence : nullptr;
}

AIToolParts AgentComposition::aiToolParts() const {
  return AIToolParts{aiBuiltInProfiles, aiProfiles, aiCustomTools, aiAdapters, aiArchive, storageWork, nullptr, nullptr};
}
}  // namespace qv::app
