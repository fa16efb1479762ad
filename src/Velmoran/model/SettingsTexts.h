// The words of the settings sections, computed from the values they show: captions, status lines, the
// update section's states and failures, ability and security-event titles, workspace summaries, session
// lines and the servers' failure texts. Texts are the English source strings, which are also their keys.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AgentCore/journal/AccessRecord.h"
#include "AgentCore/reachability/NodeHealth.h"
#include "Diagnostics/DiagnosticEvent.h"
#include "AgentCore/reachability/RendezvousDirectory.h"
#include "AgentCore/updates/UpdateState.h"
#include "AIService/records/TerminalHandoff.h"
#include "DatabaseService/servers/DatabaseConnectionEntry.h"
#include "DatabaseService/servers/DatabaseSuggestions.h"
#include "RendezvousClient/NodeSpeedCheck.h"
#include "SecurityKit/SecurityEvent.h"
#include "WireProtocol/MessageType.h"
#include "Velmoran/model/AgentSnapshot.h"
#include "contracts/TerminalContracts.h"
#include "contracts/WorkspaceContracts.h"
#include "domain/AgentPermissions.h"

namespace qv::app::SettingsTexts {

// --- General ---

struct DeviceLimitChoice {
  std::int64_t value = 1;
  std::string text;
};
// One to five devices and no limit, in the picker's order.
const std::vector<DeviceLimitChoice>& deviceLimitChoices();
std::string deviceLimitCaption(std::int64_t limit);
inline constexpr std::string_view pairingSeatCaption =
    "Pairing a new device does not take a seat: a phone can be paired even when every seat is busy.";
// None for a state that needs no word.
std::optional<std::string> startAtLoginCaption(const StartAtLoginView& view);
std::string screenLockCaption(bool keepsUnlocked);
// What the agent asks the publisher, and how often, as it does it.
std::string publisherCaption();
std::string serviceCaption(std::int64_t activeSessions);

// --- Update ---

std::string updateStatusText(const agent::UpdateState& state);
// Only for a failed state.
std::optional<std::string> updateFailureText(const agent::UpdateState& state);
std::string updateFailureText(const agent::UpdateFailure& failure);
std::string installConfirmationTitle(const std::optional<std::string>& version);
inline constexpr std::string_view installConfirmationMessage =
    "The agent restarts: sessions the session holder cannot keep end. Terminal sessions continue, and connected "
    "devices reconnect on their own.";

// --- Workspaces ---

// Files may leave this computer: the new name of the permission, else its older name, else yes.
bool exportsAllowed(const contracts::WorkspaceDTO& workspace);
bool hasProtectedFolders(const contracts::WorkspaceDTO& workspace);
// The row's second line for an available workspace.
std::string workspaceSummary(const contracts::WorkspaceDTO& workspace);
std::string ruleText(const contracts::AccessRuleDTO& rule);

// --- Security ---

std::string abilityTitle(domain::AgentAbility ability);
std::string abilityExplanation(domain::AgentAbility ability);
std::string securityEventTitle(security::SecurityEvent::Kind kind);
// "local network only", or "host:port, host:port".
std::string endpointsText(const security::RendezvousEndpointsDigest& digest);
// The ability's title in lower case, when the text is exactly one ability's raw name.
std::optional<std::string> eventAbilityLine(const std::optional<std::string>& ability);
inline constexpr std::string_view softwareKeyLine = "The key is stored in software, in this computer's secret store";
std::string locationCaption(bool required);

// --- Sessions ---

// "3 in all, 1 running"; empty without sessions.
std::string sessionCountLine(const std::vector<contracts::TerminalSessionDTO>& sessions);
// `relative` is how long ago the session was last active, in words.
std::string terminalStatusLine(const contracts::TerminalSessionDTO& session, const std::string& relative);
std::string terminalSizeText(const contracts::TerminalSessionDTO& session);
struct IdleTimeoutChoice {
  std::int64_t seconds = 0;
  std::string text;
};
const std::vector<IdleTimeoutChoice>& idleTimeoutChoices();
// The choice's seconds for the stored time-out (0 for never); none when no choice matches.
std::optional<std::int64_t> idleTimeoutChoice(const IdleTimeout& timeout);

// --- Servers ---

std::string roleTitle(domain::RendezvousRole role);
// "notifications, relay, signalling · key pinned".
std::string serverSummary(const domain::RendezvousEndpoint& endpoint);
std::string rendezvousFailureText(const agent::RendezvousDirectoryError& error);
inline constexpr std::string_view fingerprintParseFailure = "the fingerprint does not parse: base64 is expected";
// The flag of a region of two letters A–Z (either case, spaces and tabs around it ignored), else the white
// flag.
std::string flagOrWhite(const std::optional<std::string>& region);
inline constexpr std::string_view whiteFlag = "\U0001F3F3\uFE0F";
struct SpeedLabel {
  std::string text;
  // "green", "red" or "secondary".
  std::string colour;
};
// None when the last check did not measure the entry.
std::optional<SpeedLabel> speedLabel(const domain::RendezvousEndpoint& endpoint,
                                     const std::vector<rendezvous::NodeSpeed>& speeds);

// --- Journal and diagnostics ---

// "Service", "Workspaces", …, "Git", "AI", …, "Databases".
std::string domainTitle(wire::ServiceDomain domain);
struct Mark {
  std::string symbol;
  // "green", "orange", "red", "blue" or "secondary".
  std::string colour;
  friend bool operator==(const Mark&, const Mark&) = default;
};
Mark accessOutcomeMark(const agent::AccessRecord& record);
Mark securityOutcomeMark(security::SecurityEvent::Outcome outcome);
Mark diagnosticLevelMark(diagnostics::DiagnosticEvent::Level level);
std::string journalCaption(bool enabled);
std::string journalEmptyDescription(bool enabled);
std::string diagnosticsCaption(bool detailed);
// The first occurrence's date and time, and for a repeated record "—" and the last occurrence's time.
std::string accessTimeText(const agent::AccessRecord& record, const std::function<std::string(Timestamp)>& dateAndTime,
                           const std::function<std::string(Timestamp)>& time);

// --- Database connections ---

// "user · host:port/database".
std::string connectionDetailLine(const databases::DatabaseConnectionEntry& entry);
// No encryption to a host that is not this computer.
bool travelsInTheOpen(const databases::DatabaseConnectionEntry& entry);
std::string suggestionOriginLine(const databases::DatabaseSuggestion::Origin& origin);
std::string engineName(domain::DatabaseEngine engine);

}  // namespace qv::app::SettingsTexts
