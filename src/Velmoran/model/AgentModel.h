// The agent model: the state the owner sees, kept on the model's own strand (the agent's main thread),
// published as immutable snapshots, and the operations the owner starts from a front end. Every
// operation ends normally: a failure becomes a recent-events note.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "AgentCore/AgentLifecycle.h"
#include "AgentCore/AgentPermissionsRegistry.h"
#include "AgentCore/ConnectionAcceptor.h"
#include "AgentCore/ConnectionAuthorizer.h"
#include "AgentCore/MacPermissions.h"
#include "AgentCore/PairingService.h"
#include "AgentCore/SessionRegistry.h"
#include "AgentCore/SessionState.h"
#include "AgentCore/journal/AccessJournal.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "AgentCore/workspaces/WorkspaceRegistry.h"
#include "Concurrency/Actor.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "Concurrency/TaskHandle.h"
#include "DatabaseService/servers/DatabaseSuggestions.h"
#include "Diagnostics/DiagnosticLog.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityKit/PairingCoordinator.h"
#include "SecurityKit/RevocationCoordinator.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TrustStore.h"
#include "Velmoran/model/AccessJournalExport.h"
#include "Velmoran/model/AgentFrontEnd.h"
#include "Velmoran/model/AgentModelPorts.h"
#include "Velmoran/model/AgentSettings.h"
#include "Velmoran/model/AgentSnapshot.h"
#include "Velmoran/model/RecentEvents.h"
#include "core/Error.h"
#include "core/Time.h"
#include "platform/logging/Logger.h"

namespace qv::databases {
class DatabaseConnectionStore;
class ServerDatabases;
}  // namespace qv::databases

namespace qv::app {

class DatabaseConnectionsModel;

// The long-lived parts the model works with; the composition root builds them once. Every pointer is
// required except `rendezvous`, `nodes` and `hostPermissions`.
struct AgentModelServices {
  std::shared_ptr<platform::SettingsStore> settings;
  std::shared_ptr<security::DeviceIdentity> identity;
  std::shared_ptr<security::TrustStore> trustStore;
  std::shared_ptr<security::SecurityAuditLog> auditLog;
  std::shared_ptr<security::PairingCoordinator> pairing;
  std::shared_ptr<agent::PairingService> pairingService;
  std::shared_ptr<agent::ConnectionAuthorizer> authorizer;
  std::shared_ptr<agent::ConnectionAcceptor> acceptor;
  std::shared_ptr<agent::SessionRegistry> sessions;
  std::shared_ptr<security::RevocationCoordinator> revocation;
  std::shared_ptr<agent::AgentLifecycle> lifecycle;
  std::shared_ptr<agent::AgentPermissionsRegistry> permissions;
  std::shared_ptr<agent::WorkspaceRegistry> workspaces;
  std::shared_ptr<const agent::PathGuard> pathGuard;
  std::shared_ptr<agent::AccessJournal> accessJournal;
  std::shared_ptr<diagnostics::DiagnosticLog> diagnostics;
  // The folder of the diagnostic day files.
  std::filesystem::path diagnosticsLocation;
  // Absent: no privacy permissions are shown.
  std::shared_ptr<agent::MacPermissionsModel> hostPermissions;
  // NoTerminalSessions until terminal sessions exist.
  std::shared_ptr<TerminalSessionsPort> terminals;
  std::shared_ptr<AISessionsPort> aiSessions = std::make_shared<NoAISessions>();
  // The session holders of other versions; none are looked for unless the composition says where.
  std::shared_ptr<PreviousHoldersPort> previousHolders = std::make_shared<NoPreviousHolders>();
  // Absent: invitations carry no rendezvous nodes.
  std::shared_ptr<RendezvousEndpointsPort> rendezvous;
  // Absent: no rendezvous node is shown.
  std::shared_ptr<RendezvousNodesPort> nodes;
  // Where the trust store, the audit log, the identity and the workspace registry are called, since
  // they touch the disk.
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
  // The data-folder note of the composition, when it fell back to a temporary folder.
  std::optional<std::string> storageFailure;
  // The owner's saved server connections and their back end; both absent when the list cannot be read.
  std::shared_ptr<databases::DatabaseConnectionStore> databaseStore;
  std::shared_ptr<databases::ServerDatabases> serverDatabases;
  const Clock* clock = &SystemClock::shared();
  TimeOfDayFormatting timeOfDay = localTimeOfDay;
  DateFormatting dateAndTime = localDateAndTime;
};

class AgentModel final : public concurrency::Actor, public std::enable_shared_from_this<AgentModel> {
 public:
  // Admitted connections whose rights the model keeps, newest last.
  static constexpr std::size_t connectionRightsLimit = 32;
  static constexpr std::int64_t securityEventsLimit = 100;
  static constexpr std::size_t diagnosticEventsLimit = 500;
  // The listener address a pairing invitation names, with the port appended.
  static constexpr std::string_view invitationHost = "127.0.0.1";

  static std::shared_ptr<AgentModel> make(const concurrency::Executor& executor, AgentModelServices services);
  AgentModel(concurrency::Badge<AgentModel>, const concurrency::Executor& executor, AgentModelServices services);
  ~AgentModel();

  // The latest snapshot; callable from any thread.
  std::shared_ptr<const AgentSnapshot> snapshot() const;
  // See AgentFrontEnd::subscribe.
  SnapshotSubscription subscribe(AgentFrontEnd::SnapshotHandler handler);
  // A front end over this model that starts each action as a task of its own.
  std::shared_ptr<AgentFrontEnd> frontEnd();

  const AgentModelServices& services() const { return services_; }
  AgentSettings settings() const { return AgentSettings(services_.settings); }
  Timestamp launchedAt() const { return launchedAt_; }

  // --- State the start and stop sequences and the connection handling set ---

  // Logs a change ("starting", "ready, port N", "failed: <private>"); an equal status changes nothing.
  concurrency::Async<void> setStatus(AgentStatus status);
  // Logs "start failed: <error>" and sets the failed status with the error's description.
  concurrency::Async<void> reportStartFailure(ErrorInfo error);
  concurrency::Async<void> setIdentity(std::string deviceID, bool isHardwareBacked);
  // The data-folder note, when the composition fell back to a temporary folder.
  concurrency::Async<void> setStorageFailure(std::optional<std::string> note);
  // What the git service's probe found; none notes that repository operations are unavailable.
  concurrency::Async<void> setGitVersion(std::optional<std::string> version);
  // The workspace service, from the start on; before it, workspace reloads change nothing.
  concurrency::Async<void> setWorkspaceListing(std::shared_ptr<WorkspaceListingPort> listing);
  // The managed processes, once they exist: their live ones count as work that keeps this computer awake.
  concurrency::Async<void> setManagedProcesses(std::shared_ptr<ActiveWorkPort> processes);
  // Keeps the rights of an admitted connection so that a pairing can raise them; the newest 32 stay.
  concurrency::Async<void> admitConnection(domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights);
  // Reads the switches, the paired devices and the security events, for the start.
  concurrency::Async<void> reloadPermissions();
  concurrency::Async<void> reloadPairedDevices();
  concurrency::Async<void> reloadSecurityEvents();

  // --- Recent events ---

  // "<time>  <text>" first in the recent events; the text is logged in the clear.
  concurrency::Async<void> note(std::string text);
  // The same line; the log marks the text private.
  concurrency::Async<void> notePrivately(std::string text);

  // --- Counters ---

  // Connected devices, and active sessions (device sessions and running terminals) as the lifecycle's
  // count of work that keeps this computer awake.
  concurrency::Async<void> refreshCounters();
  // Ends every terminal session as closed by the owner, notes it and refreshes the counters.
  concurrency::Async<void> closeAllTerminalSessions();
  // Ends one terminal session as closed by the owner, notes it and reloads the list.
  concurrency::Async<void> closeTerminalSession(domain::TerminalSessionID session);
  // Reloads the terminal session list, then the counters.
  concurrency::Async<void> refreshTerminalSessions();
  // Reloads the list and, the first time, starts following session changes (one follower only).
  concurrency::Async<void> observeTerminalSessions();
  // Follows the AI sessions' state changes (one follower only): a session seen for the first time, and
  // every end, counts again. The stop ends the follow.
  concurrency::Async<void> observeAISessions();
  concurrency::Async<void> stopObservingAISessions();
  // Hands the session's conversation to a terminal window of this computer; a refusal is remembered
  // until a hand-off succeeds. True when it was handed over.
  concurrency::Async<bool> continueInTerminal(domain::AISessionID session);
  // The AI sessions that could be handed to a terminal window, each with what keeps it from going, if
  // anything; read when asked, as it looks for the sessions' conversations again.
  concurrency::Async<std::vector<ai::TerminalHandoffOption>> handoffOptions();
  // Looks for session holders of other versions again; observers hear of the list only when it changed.
  concurrency::Async<void> reloadPreviousHolders();
  // Ends the holders of other versions listed now (their programs get the hang-up signal), notes it,
  // and half a second later looks for them again.
  concurrency::Async<void> endPreviousHolders();

  // --- Settings ---

  concurrency::Async<void> setTerminalIdleTimeout(IdleTimeout timeout);
  concurrency::Async<void> setKeepsScreenUnlocked(bool keeps);
  concurrency::Async<void> setDeviceLimit(std::int64_t limit);
  // Stores the requirement; only a change is audited.
  concurrency::Async<void> setRequiresDeviceLocation(bool required);
  // Audits a requirement already stored and reloads the security events.
  concurrency::Async<void> locationRequirementChanged(bool required);

  // --- Devices ---

  // Revokes the device (byItself: it unpaired itself), tells its delegator, notes the outcome and
  // reloads the devices, the counters and the security events.
  concurrency::Async<void> revoke(domain::DeviceID device, bool byItself);
  concurrency::Async<void> setDeviceName(domain::DeviceID device, std::optional<std::string> name);

  // --- Pairing ---

  // Issues an invitation for the listener's port and follows the pairing; only while ready.
  concurrency::Async<void> createInvitation();
  // Forgets the invitation, stops following, closes the pairing window and cancels the pairing.
  concurrency::Async<void> endPairing();
  concurrency::Async<void> confirmPairing();
  concurrency::Async<void> rejectPairing();

  // --- Ability switches and start at login ---

  concurrency::Async<void> setAbility(domain::AgentAbility ability, bool enabled);
  concurrency::Async<void> setStartAtLogin(bool enabled);
  // Reads the login item's state and logs it ("autostart: <summary>").
  concurrency::Async<void> refreshAutostart();

  // --- Privacy permissions ---

  concurrency::Async<void> refreshHostPermissions();
  concurrency::Async<void> requestHostPermission(HostPermission permission);
  concurrency::Async<void> openHostPermissionSettings(HostPermission permission);
  concurrency::Async<void> finishPermissionsIntroduction();

  // --- Access journal ---

  concurrency::Async<void> setAccessFilter(agent::AccessQuery filter);
  concurrency::Async<void> reloadAccessRecords();
  concurrency::Async<void> setAccessJournalEnabled(bool enabled);
  // The current filter's records (up to 100000) as tab-separated text.
  concurrency::Async<std::string> accessJournalExport();
  // Workspace identifier text to display name, from the listed workspaces.
  concurrency::Async<WorkspaceNames> workspaceNames();

  // --- Diagnostics ---

  concurrency::Async<void> setDiagnosticsDetailed(bool detailed);
  // Inserts every incident the diagnostic log accepts from now on, newest first, until the log's stream
  // ends or `token` is stopped.
  concurrency::Async<void> followDiagnostics(concurrency::CancelToken token);
  concurrency::Async<void> setDiagnosticEvents(std::vector<diagnostics::DiagnosticEvent> events);
  // "<yyyy>-<MM>-<dd>.log" of today in the diagnostics folder.
  std::filesystem::path diagnosticsLogPath() const;

  // --- Database connections ---

  // The settings' model of the saved server connections, built at the first call and kept; callable
  // from any thread.
  std::shared_ptr<DatabaseConnectionsModel> databaseConnections();
  // Every workspace whose root resolves, as its display name and root folder, in the registry's order.
  concurrency::Async<std::vector<databases::DatabaseSuggestions::WorkspaceRoot>> workspaceRoots();

  // --- Workspaces ---

  concurrency::Async<void> reloadWorkspaces();
  concurrency::Async<void> addWorkspace(std::filesystem::path folder);
  concurrency::Async<void> setWorkspaceWritable(bool writable, domain::WorkspaceID workspace);
  concurrency::Async<void> setWorkspaceAllowsExport(bool allowed, domain::WorkspaceID workspace);
  concurrency::Async<void> addAccessRule(std::filesystem::path folder, domain::WorkspaceID workspace, bool writable);
  concurrency::Async<void> removeAccessRule(std::vector<std::string> components, domain::WorkspaceID workspace);
  concurrency::Async<void> removeWorkspace(domain::WorkspaceID workspace);

  // --- Rendezvous nodes (AgentModelNodes.cpp) ---

  static constexpr std::chrono::seconds nodeSilenceGrace{60};
  // Reads the owner's list again, after a manifest refresh or an edit; an unreadable list changes nothing.
  concurrency::Async<void> reloadRendezvousEndpoints();
  // What the panel shows as it opens: the list, the live nodes, their troubles and update advice.
  concurrency::Async<void> refreshNodes();
  // Advice for the owner's nodes that report an older build; nothing changes while there is no fleet.
  concurrency::Async<void> refreshNodeUpdates();
  // Measures the list's signalling nodes; one check at a time, and nothing without such a node.
  concurrency::Async<void> checkNodeSpeeds();

 private:
  struct ConnectionRights {
    domain::DeviceID device;
    std::shared_ptr<agent::SessionCapabilities> rights;
  };

  // Runs `closure` on the blocking executor; none if the executor refused it.
  template <class Closure>
  concurrency::Async<std::optional<std::invoke_result_t<Closure&>>> blocking(Closure closure);

  // Publishes the state when it differs from the last snapshot. Strand only.
  void publish();
  void addNote(const std::string& text, bool isPrivate);

  void setStatusOnStrand(AgentStatus status);
  void setIdentityOnStrand(std::string deviceID, bool isHardwareBacked);
  void setStorageFailureOnStrand(std::optional<std::string> note);
  void setGitVersionOnStrand(std::optional<std::string> version);
  void setWorkspaceListingOnStrand(std::shared_ptr<WorkspaceListingPort> listing) { workspaceListing_ = std::move(listing); }
  void setManagedProcessesOnStrand(std::shared_ptr<ActiveWorkPort> processes) { managedProcesses_ = std::move(processes); }
  void admitConnectionOnStrand(domain::DeviceID device, std::shared_ptr<agent::SessionCapabilities> rights);
  void noteOnStrand(std::string text) { addNote(text, false); }
  void notePrivatelyOnStrand(std::string text) { addNote(text, true); }
  concurrency::Async<void> reportStartFailureOnStrand(ErrorInfo error);
  concurrency::Async<void> reloadPermissionsOnStrand();
  concurrency::Async<void> reloadPairedDevicesOnStrand();
  concurrency::Async<void> reloadSecurityEventsOnStrand();
  concurrency::Async<void> refreshCountersOnStrand();
  concurrency::Async<void> closeAllTerminalSessionsOnStrand();
  concurrency::Async<void> closeTerminalSessionOnStrand(domain::TerminalSessionID session);
  concurrency::Async<void> refreshTerminalSessionsOnStrand();
  concurrency::Async<void> observeTerminalSessionsOnStrand();
  concurrency::Async<void> observeAISessionsOnStrand();
  concurrency::Async<void> stopObservingAISessionsOnStrand();
  concurrency::Async<void> noteAISession(domain::AISessionEvent event);
  concurrency::Async<void> noteAISessionOnStrand(domain::AISessionEvent event);
  concurrency::Async<bool> continueInTerminalOnStrand(domain::AISessionID session);
  concurrency::Async<void> reloadPreviousHoldersOnStrand();
  concurrency::Async<void> endPreviousHoldersOnStrand();
  concurrency::Async<void> setTerminalIdleTimeoutOnStrand(IdleTimeout timeout);
  concurrency::Async<void> setKeepsScreenUnlockedOnStrand(bool keeps);
  concurrency::Async<void> setDeviceLimitOnStrand(std::int64_t limit);
  concurrency::Async<void> setRequiresDeviceLocationOnStrand(bool required);
  concurrency::Async<void> locationRequirementChangedOnStrand(bool required);
  concurrency::Async<void> revokeOnStrand(domain::DeviceID device, bool byItself);
  concurrency::Async<void> setDeviceNameOnStrand(domain::DeviceID device, std::optional<std::string> name);
  concurrency::Async<void> createInvitationOnStrand();
  concurrency::Async<void> endPairingOnStrand();
  void followPairingStages();
  void applyPairingStage(agent::PairingStage stage);
  concurrency::Async<void> finishPairing();
  concurrency::Async<void> setAbilityOnStrand(domain::AgentAbility ability, bool enabled);
  concurrency::Async<void> setStartAtLoginOnStrand(bool enabled);
  concurrency::Async<void> refreshAutostartOnStrand();
  void storeAutostart(const agent::AutostartState& state);
  concurrency::Async<void> refreshHostPermissionsOnStrand();
  concurrency::Async<void> requestHostPermissionOnStrand(HostPermission permission);
  concurrency::Async<void> openHostPermissionSettingsOnStrand(HostPermission permission);
  concurrency::Async<void> finishPermissionsIntroductionOnStrand();
  // Reads the permissions model's state into the snapshot.
  concurrency::Async<void> readHostPermissions();
  concurrency::Async<void> setAccessFilterOnStrand(agent::AccessQuery filter);
  concurrency::Async<void> reloadAccessRecordsOnStrand();
  concurrency::Async<void> setAccessJournalEnabledOnStrand(bool enabled);
  concurrency::Async<std::string> accessJournalExportOnStrand();
  WorkspaceNames workspaceNamesOnStrand() const;
  concurrency::Async<void> setDiagnosticsDetailedOnStrand(bool detailed);
  void insertDiagnosticEvent(diagnostics::DiagnosticEvent event);
  void setDiagnosticEventsOnStrand(std::vector<diagnostics::DiagnosticEvent> events);
  concurrency::Async<void> reloadWorkspacesOnStrand();
  concurrency::Async<void> addWorkspaceOnStrand(std::filesystem::path folder);
  concurrency::Async<void> setWorkspaceWritableOnStrand(bool writable, domain::WorkspaceID workspace);
  concurrency::Async<void> setWorkspaceAllowsExportOnStrand(bool allowed, domain::WorkspaceID workspace);
  concurrency::Async<void> addAccessRuleOnStrand(std::filesystem::path folder, domain::WorkspaceID workspace, bool writable);
  concurrency::Async<void> removeAccessRuleOnStrand(std::vector<std::string> components, domain::WorkspaceID workspace);
  concurrency::Async<void> removeWorkspaceOnStrand(domain::WorkspaceID workspace);
  concurrency::Async<void> reloadRendezvousEndpointsOnStrand();
  concurrency::Async<void> refreshNodesOnStrand();
  concurrency::Async<void> refreshNodeUpdatesOnStrand();
  concurrency::Async<void> checkNodeSpeedsOnStrand();
  // The troubles of the list as the model knows it now.
  void judgeNodes();

  const AgentModelServices services_;
  const Timestamp launchedAt_;
  const platform::Logger log_;

  // Strand only.
  AgentSnapshot state_;
  RecentEvents recentEvents_;
  std::shared_ptr<WorkspaceListingPort> workspaceListing_;
  std::shared_ptr<ActiveWorkPort> managedProcesses_;
  std::vector<ConnectionRights> connectionRights_;
  std::optional<concurrency::TaskHandle> pairingTask_;
  // Follows terminal session changes; started once.
  std::optional<concurrency::TaskHandle> terminalObservationTask_;
  std::optional<concurrency::TaskHandle> aiObservationTask_;
  // The AI sessions the model has seen.
  std::unordered_set<domain::AISessionID> knownAISessions_;

  std::mutex databaseConnectionsMutex_;
  std::shared_ptr<DatabaseConnectionsModel> databaseConnections_;  // under databaseConnectionsMutex_

  // The published snapshot and the subscribers, shared with other threads.
  mutable std::mutex publishedMutex_;
  std::shared_ptr<const AgentSnapshot> published_;
  std::map<std::uint64_t, std::shared_ptr<AgentFrontEnd::SnapshotHandler>> subscribers_;
  std::uint64_t nextSubscriber_ = 0;
};

}  // namespace qv::app
