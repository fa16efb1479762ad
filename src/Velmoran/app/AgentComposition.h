// Every long-lived part of the agent, built once in a fixed order when the application starts. Building
// reads settings and calls constructors only: nothing suspends, nothing fails, and no part loads its
// data until it is first used.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "AgentCore/AccessRecording.h"
#include "AgentCore/AgentStorageLayout.h"
#include "Concurrency/Async.h"
#include "Diagnostics/DiagnosticEnvironment.h"
#include "SecurityKit/WallClock.h"
#include "platform/datafolder/DataFolder.h"

// The parts are held by pointer and declared here only: a unit that reaches into a part includes that
// part's own header.
namespace qv::platform {
class LogindClient;
class SettingsStore;
class SecretItems;
}  // namespace qv::platform

namespace qv::domain {
class ImageCodec;
}
namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::deployment {
struct ContourDeployment;
}

namespace qv::diagnostics {
class DiagnosticLog;
}

namespace qv::security {
class DeviceIdentity;
class TrustStore;
class SecurityAuditLog;
class PairingInvitationIssuer;
class PairingCoordinator;
class RevocationCoordinator;
}  // namespace qv::security

namespace qv::terminal {
class TerminalSessions;
}

namespace qv::agent {
class AccessJournal;
class ActivityJournal;
class AgentLifecycle;
class AgentLiveOps;
class AgentPermissionsRegistry;
class ConnectionAcceptor;
class ConnectionAuthorizer;
class FullWakeProbing;
class MacPermissionsModel;
class PairingService;
class PathGuard;
class ServiceRegistry;
class SessionRegistry;
class WorkspaceRegistry;
struct NotificationObjects;
class BuildWatchStoring;
}  // namespace qv::agent

namespace qv::notifications {
class ClientPresenceRegistry;
}

namespace qv::databases {
class DatabaseConnectionStore;
class ServerDatabases;
}  // namespace qv::databases

namespace qv::cicd {
class BuildWatchlist;
class RunWatchlist;
class CITokenStore;
}  // namespace qv::cicd

namespace qv::ai {
class AISessions;
class AdapterRegistry;
class CustomToolStore;
class SessionArchive;
class TerminalOpening;
class UserProfiles;
}  // namespace qv::ai

namespace qv::app {

class Reachability;
class PeerKeyGate;
struct AgentModelServices;
class ProfileConfirmationRelay;
struct AIToolParts;

// What the composition is built from: the executor every actor runs on, the process environment (the
// data folder, the autostart folder) and the clock.
struct CompositionInputs {
  concurrency::Executor executor;
  platform::EnvironmentReading environment = platform::processEnvironment;
  security::WallClock clock = security::systemWallClock();
  // The bus logind is reached on; none: the system bus.
  std::optional<std::string> logindBus;
  // The publisher's values (manifest source and keys, default nodes); none: the running contour's.
  const deployment::ContourDeployment* deployment = nullptr;
  // The pause between build-watch poll cycles.
  std::chrono::steady_clock::duration buildPollPeriod = std::chrono::seconds(30);
  // The image helper's program; none: the one beside the executable the agent started from.
  std::optional<std::string> imageHelperProgram;
};

struct AgentComposition {
  // The keychain service of the device identity and the trusted devices.
  static constexpr std::string_view keychainService = "com.korvell.quorvantel.agent";
  static constexpr std::int64_t activityJournalLimit = 500;
  static constexpr std::chrono::seconds accessJournalWindow{60};
  static constexpr std::chrono::seconds invitationLifetime{180};
  static constexpr std::chrono::seconds confirmationTimeout{120};
  static constexpr std::int64_t terminalSessionLimit = 8;
  static constexpr std::int64_t terminalMemoryBytes = 2097152;
  static constexpr std::chrono::milliseconds terminalResizeInterval{50};

  agent::AgentStorageLayout layout;
  // Set when the data folder is a temporary stand-in.
  std::optional<std::string> storageFailure;
  std::shared_ptr<platform::SettingsStore> settings;
  std::shared_ptr<platform::SecretItems> secrets;
  // Disk work of the stores and journals.
  std::shared_ptr<concurrency::BlockingIOExecutor> storageWork;
  security::WallClock clock;

  std::shared_ptr<security::DeviceIdentity> identity;
  std::shared_ptr<PeerKeyGate> peerGate;
  std::shared_ptr<security::TrustStore> trustStore;
  agent::DeviceNaming deviceNaming;
  std::shared_ptr<agent::ActivityJournal> activityJournal;
  std::shared_ptr<security::SecurityAuditLog> auditLog;
  std::shared_ptr<agent::WorkspaceRegistry> workspaces;
  std::shared_ptr<const agent::PathGuard> pathGuard;
  std::filesystem::path accessJournalLocation;
  std::shared_ptr<agent::AccessJournal> accessJournal;
  std::filesystem::path diagnosticsLocation;
  std::filesystem::path updatesDirectory;
  std::filesystem::path databaseExportsDirectory;
  std::filesystem::path sessionHolderDirectory;
  diagnostics::DiagnosticEnvironment diagnosticEnvironment;
  std::shared_ptr<diagnostics::DiagnosticLog> diagnostics;
  // The publisher's manifest, announcements and the owner's dismissals.
  std::shared_ptr<agent::AgentLiveOps> liveOps;
  std::shared_ptr<agent::AgentPermissionsRegistry> permissions;
  std::shared_ptr<agent::ServiceRegistry> services;
  std::shared_ptr<const agent::NotificationObjects> notifications;
  // Which devices show the app now, from the notification objects.
  std::shared_ptr<notifications::ClientPresenceRegistry> clientPresence() const;
  // Build watching: the entrusted accounts, the watched pipelines and one-shot watches, the CI tokens in
  // the secret store, and the pause between poll cycles.
  std::shared_ptr<agent::BuildWatchStoring> buildWatchStorage;
  std::shared_ptr<cicd::BuildWatchlist> buildWatchlist;
  std::shared_ptr<cicd::RunWatchlist> buildRunWatchlist;
  std::shared_ptr<cicd::CITokenStore> buildTokens;
  std::chrono::steady_clock::duration buildPollPeriod{};
  // The owner's saved server connections and the back end serving them; both absent when
  // database-connections.json does not read (the file is then left as it is).
  std::shared_ptr<databases::DatabaseConnectionStore> databaseConnections;
  std::shared_ptr<databases::ServerDatabases> serverDatabases;
  std::shared_ptr<security::PairingInvitationIssuer> invitations;
  std::shared_ptr<security::PairingCoordinator> pairing;
  std::shared_ptr<agent::PairingService> pairingService;
  std::shared_ptr<agent::ConnectionAuthorizer> authorizer;
  std::shared_ptr<agent::ConnectionAcceptor> acceptor;
  std::shared_ptr<agent::SessionRegistry> sessions;
  std::shared_ptr<security::RevocationCoordinator> revocation;
  std::shared_ptr<agent::AgentLifecycle> lifecycle;
  // logind, where it runs, and whether it counts the computer fully awake: the sleep announcer holds a
  // sleep through the one and asks the other.
  std::shared_ptr<platform::LogindClient> logind;
  std::shared_ptr<agent::FullWakeProbing> fullWake;
  std::shared_ptr<agent::MacPermissionsModel> hostPermissions;
  std::shared_ptr<terminal::TerminalSessions> terminals;
  // The owner's rendezvous list, the node directory and pushes through the nodes.
  std::shared_ptr<Reachability> reachability;
  // AI tools: the profiles that come with the program (none when it has none), the owner's profiles
  // (installed after the front end's confirmation, relayed once it exists) and hand-added tools, the
  // adapters built from them, and the archive of finished sessions.
  std::optional<std::filesystem::path> aiBuiltInProfiles;
  std::shared_ptr<ProfileConfirmationRelay> aiProfileConfirmation;
  std::shared_ptr<ai::UserProfiles> aiProfiles;
  std::shared_ptr<ai::CustomToolStore> aiCustomTools;
  std::shared_ptr<ai::AdapterRegistry> aiAdapters;
  std::shared_ptr<ai::SessionArchive> aiArchive;
  // Where a session handed to this computer's terminal is opened: a terminal window with a display,
  // else the script's path printed for the owner.
  std::shared_ptr<ai::TerminalOpening> aiTerminalOpener;
  // The supervised AI tool sessions.
  std::shared_ptr<ai::AISessions> aiSessions;
  // The user's home folder, where the AI tools keep the user's own commands.
  std::filesystem::path homeFolder;
  // Transcript images are read and scaled by the image helper beside the agent's executable, never in
  // the agent's own process.
  std::shared_ptr<const domain::ImageCodec> imageCodec;

  static AgentComposition make(const CompositionInputs& inputs);

  // The parts the agent model works with.
  AgentModelServices modelServices() const;
  // The parts the owner's AI tool actions work with.
  AIToolParts aiToolParts() const;

  // "production" for the production contour, "stage" for any other.
  static std::string contourName();
};

}  // namespace qv::app
