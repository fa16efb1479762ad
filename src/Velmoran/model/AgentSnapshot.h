// One immutable picture of everything the owner sees of the agent, published whole after each change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AgentCore/journal/AccessRecord.h"
#include "AgentCore/reachability/NodeHealth.h"
#include "Diagnostics/DiagnosticEvent.h"
#include "SecurityKit/ChannelFingerprint.h"
#include "SecurityKit/SecurityEvent.h"
#include "SecurityKit/TrustStore.h"
#include "TerminalService/holder/PreviousHolders.h"
#include "Velmoran/model/AgentSettings.h"
#include "Velmoran/model/AgentStatus.h"
#include "contracts/TerminalContracts.h"
#include "contracts/WorkspaceContracts.h"
#include "domain/AgentPermissions.h"
#include "domain/Identifiers.h"

namespace qv::app {

// The stage of the pairing the model follows, as the pairing window shows it.
enum class PairingStep { idle, awaitingConfirmation, paired, failed };

struct PairingView {
  PairingStep step = PairingStep::idle;
  // The open invitation's text form ("quorvantel1:…") and its expiry; absent when none is open.
  std::optional<std::string> invitationCode;
  std::optional<Timestamp> invitationExpiresAt;
  // While awaiting confirmation: the symbols both screens show, the device and who confirmed already.
  std::optional<security::ChannelFingerprint> fingerprint;
  std::string clientName;
  security::DeviceKind clientKind = security::DeviceKind::iPhone;
  bool clientConfirmed = false;
  bool agentConfirmed = false;
  // When paired: the new device.
  std::optional<domain::DeviceID> pairedDevice;
  // When failed: the failure's name ("invalidProof", "confirmationTimeout", ...).
  std::optional<std::string> failure;

  friend bool operator==(const PairingView&, const PairingView&) = default;
};

// The state of start at login.
enum class StartAtLoginState { enabled, disabled, requiresApproval, unavailable };

struct StartAtLoginView {
  StartAtLoginState state = StartAtLoginState::disabled;
  // Why it is unavailable; empty otherwise.
  std::string reason;
  // "on", "off", "needs permission" or "unavailable — <reason>".
  std::string summary = "off";
  friend bool operator==(const StartAtLoginView&, const StartAtLoginView&) = default;
};

// The privacy permissions of this computer the agent works better with, in the order they are shown.
enum class HostPermission { localNetwork, documents, desktop, downloads, fullDiskAccess };
// notAsked: never asked; granted and denied: what a probe found; unknown: asked, but no probe can tell.
enum class HostPermissionStatus { notAsked, granted, denied, unknown };

struct HostPermissionsView {
  // One entry per permission, in the order above.
  std::vector<std::pair<HostPermission, HostPermissionStatus>> statuses;
  // The permission being asked for now.
  std::optional<HostPermission> requesting;
  // The permissions window has not been closed once yet.
  bool needsIntroduction = false;
  friend bool operator==(const HostPermissionsView&, const HostPermissionsView&) = default;
};

// The owner's settings as the settings store holds them now.
struct SettingsView {
  IdleTimeout idleTimeout = AgentSettings::defaultIdleTimeout;
  bool keepsScreenUnlocked = true;
  std::int64_t deviceLimit = 1;
  bool requiresDeviceLocation = false;
  bool accessJournalEnabled = true;
  bool diagnosticsDetailed = false;
  friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

// The rendezvous nodes as the panel and the terminal show them.
struct NodesView {
  // The owner's list as last read.
  std::vector<domain::RendezvousEndpoint> endpoints;
  // The nodes the presence fleet held a signalling session to when last asked.
  std::vector<domain::RendezvousEndpoint> live;
  // Judged at each reading of the list or the live nodes; silence counts once the agent has run for a
  // minute. The summary only while every listed node is silent.
  std::vector<agent::NodeTrouble> troubles;
  std::optional<std::string> troubleSummary;
  // The owner's own nodes that run an older build than the one this agent was released with.
  std::vector<agent::NodeUpdate> updates;
  // The last speed check, fastest first, and whether one runs now.
  std::vector<rendezvous::NodeSpeed> speeds;
  bool checkingSpeed = false;
  friend bool operator==(const NodesView&, const NodesView&) = default;
};

// No device, domain, text or start time, routine traffic left out, at most 500 records.
inline agent::AccessQuery initialAccessFilter() {
  agent::AccessQuery filter;
  filter.limit = 500;
  return filter;
}

struct AgentSnapshot {
  AgentStatus status = AgentStatusCase::starting{};
  // The agent's own device identifier; "…" until the start has read it.
  std::string deviceID = "\u2026";
  bool isHardwareBacked = false;
  // The note shown when the data folder is unavailable.
  std::optional<std::string> storageFailure;
  // The version of the git found when the git service was registered: major, minor and patch.
  std::optional<std::string> gitVersion;
  std::vector<contracts::WorkspaceDTO> workspaces;
  // Distinct devices with a registered session.
  std::int64_t connectedClients = 0;
  // Registered device sessions plus running terminal sessions.
  std::int64_t activeSessions = 0;
  // AI sessions starting, working or waiting.
  std::int64_t liveAISessions = 0;
  // The last AI session whose hand-off to a terminal window was refused; none after one succeeded.
  std::optional<domain::AISessionID> refusedTerminalHandoff;
  // The terminal sessions of this computer, in the registry's order.
  std::vector<contracts::TerminalSessionDTO> terminalSessions;
  // Session holders of another agent version still keeping sessions.
  std::vector<terminal::PreviousHolder> previousHolders;
  PairingView pairing;
  // Newest first, at most 20 lines of "<time>  <text>".
  std::vector<std::string> recentEvents;
  // The newest security audit events, oldest first as the log gives them.
  std::vector<security::SecurityEvent> securityEvents;
  std::vector<security::TrustedDevice> pairedDevices;
  domain::AgentPermissions permissions;
  StartAtLoginView startAtLogin;
  HostPermissionsView hostPermissions;
  SettingsView settings;
  // The access-journal records of the current filter, in the journal's order.
  std::vector<agent::AccessRecord> accessRecords;
  agent::AccessQuery accessFilter = initialAccessFilter();
  // Incidents of the diagnostic log, newest first, at most 500.
  std::vector<diagnostics::DiagnosticEvent> diagnosticEvents;
  NodesView nodes;

  std::string statusTitle() const { return app::statusTitle(status); }
  std::string statusSymbolName() const { return app::statusSymbolName(status, activeSessions); }

  friend bool operator==(const AgentSnapshot&, const AgentSnapshot&) = default;
};

}  // namespace qv::app
