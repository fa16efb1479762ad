// The settings sections' words.
#include "Velmoran/model/SettingsTexts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "Velmoran/model/AccessJournalExport.h"
#include "core/Enum.h"
#include "core/Text.h"

namespace qv::app::SettingsTexts {

namespace {

namespace State = agent::UpdateStateCase;
namespace Failure = agent::UpdateFailureCase;
using Kind = security::SecurityEvent::Kind;

constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// --- General ---

const std::vector<DeviceLimitChoice>& deviceLimitChoices() {
  static const std::vector<DeviceLimitChoice> choices = {{1, "one device"},   {2, "two devices"},
                                                         {3, "three devices"}, {4, "four devices"},
                                                         {5, "five devices"},  {noLimit, "no limit"}};
  return choices;
}

std::string deviceLimitCaption(std::int64_t limit) {
  if (limit == noLimit) {
    return "Any number of paired devices can connect. Each gets this computer whole \u2014 terminal, files, "
           "repositories; the running sessions are shared between them.";
  }
  if (limit <= 1) {
    return "A second device is refused, with the reason named, until the first disconnects. Whoever connects gets "
           "this computer whole \u2014 terminal, files, repositories.";
  }
  const auto& choices = deviceLimitChoices();
  const auto index = static_cast<std::size_t>(std::min<std::int64_t>(limit, 5) - 1);
  return choices[index].text + " work with this computer at once \u2014 a phone and a tablet, say. The next one is refused.";
}

std::optional<std::string> startAtLoginCaption(const StartAtLoginView& view) {
  switch (view.state) {
    case StartAtLoginState::requiresApproval:
      return "Starting at login needs your approval in the desktop's settings. Allow the agent's autostart entry "
             "there.";
    case StartAtLoginState::unavailable:
      return "Starting at login is unavailable: " + view.reason + ".";
    case StartAtLoginState::enabled:
    case StartAtLoginState::disabled:
      break;
  }
  return std::nullopt;
}

std::string screenLockCaption(bool keepsUnlocked) {
  if (keepsUnlocked) {
    return "While the agent runs it asks this computer not to go idle: it does not fall asleep, and a desktop that "
           "honours the request neither dims nor locks the screen. On battery this costs a noticeable amount of "
           "charge.";
  }
  return "This computer goes idle, dims and locks as usual. Once it falls asleep, devices cannot connect to it until "
         "it is woken by hand.";
}

std::string publisherCaption() {
  return "A plain request for a signed file, every 6 hours (or as seldom as the publisher asks), and a check for new "
         "notices every 15 minutes that repeats the tag of the notices already received \u2014 an identifier of "
         "those notices, not of you. Neither carries an account or a version of yours. They bring notices about "
         "maintenance on our servers and the list of the nodes we run, so that they need not be entered by hand. "
         "Turn it off and no such request is made at all \u2014 and neither notices nor that list arrive. "
         "Connections to this computer do not depend on this either way.";
}

std::string serviceCaption(std::int64_t activeSessions) {
  return activeSessions > 0 ? "While sessions are active, this computer does not sleep."
                            : "With no active sessions this computer sleeps as usual.";
}

// --- Update ---

std::string updateStatusText(const agent::UpdateState& state) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Case = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Case, State::available>) {
          return "Version " + value.update.version.description() + " is available";
        } else if constexpr (std::is_same_v<Case, State::downloading>) {
          return "Downloading version " + value.update.version.description() + "\u2026";
        } else if constexpr (std::is_same_v<Case, State::ready>) {
          return "Version " + value.update.update.version.description() + " is ready to install";
        } else if constexpr (std::is_same_v<Case, State::installing>) {
          return "Installing version " + value.update.update.version.description() + "\u2026";
        } else if constexpr (std::is_same_v<Case, State::installed>) {
          return "Version " + value.update.version.description() + " is installed \u2014 restart the agent";
        } else if constexpr (std::is_same_v<Case, State::failed>) {
          return "The update did not go through";
        } else if constexpr (std::is_same_v<Case, State::upToDate>) {
          return "This is the latest version";
        } else {
          return "The publisher has not been asked yet";
        }
      },
      state);
}

std::string updateFailureText(const agent::UpdateFailure& failure) {
  return std::visit(
      [](const auto& value) -> std::string {
        using Case = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Case, Failure::downloadFailed>) {
          return "The download did not finish: " + value.detail;
        } else if constexpr (std::is_same_v<Case, Failure::unpackFailed>) {
          return "The archive did not open: " + value.detail;
        } else if constexpr (std::is_same_v<Case, Failure::notSigned>) {
          return "The signature of the downloaded build was not accepted: " + value.detail +
                 ". The update is not installed.";
        } else if constexpr (std::is_same_v<Case, Failure::differentApp>) {
          return "The archive holds a different application: " + value.found;
        } else if constexpr (std::is_same_v<Case, Failure::differentTeam>) {
          if (value.expected) {
            return "The downloaded build is not signed with the Quorvantel publisher's key. The update is not "
                   "installed.";
          }
          return "This agent holds no publisher key to check builds with, so it cannot tell our build from someone "
                 "else's. Install new versions by hand.";
        } else if constexpr (std::is_same_v<Case, Failure::differentVersion>) {
          return "The archive holds version " + value.found.value_or("?") + " instead of " +
                 value.expected.description() + ". The update is not installed.";
        } else if constexpr (std::is_same_v<Case, Failure::tooLarge>) {
          return "The publisher's server sent more than " + fileByteCountText(value.limit) + ". The download is stopped.";
        } else if constexpr (std::is_same_v<Case, Failure::installFailed>) {
          return "The replacement failed: " + value.detail;
        } else if constexpr (std::is_same_v<Case, Failure::sessionsActive>) {
          return fmt::format("Open sessions: {}. The install waits for you", value.count);
        } else if constexpr (std::is_same_v<Case, Failure::insecureSource>) {
          return "The publisher named an address that is not https";
        } else if constexpr (std::is_same_v<Case, Failure::digestMismatch>) {
          return "What was downloaded is not what the publisher published. The update is not installed; try again "
                 "later, and if it repeats, write to us.";
        } else {
          return "There is no previous version on the disk";
        }
      },
      failure);
}

std::optional<std::string> updateFailureText(const agent::UpdateState& state) {
  const auto* failed = std::get_if<State::failed>(&state);
  if (!failed) return std::nullopt;
  return updateFailureText(failed->failure);
}

std::string installConfirmationTitle(const std::optional<std::string>& version) {
  return version ? "Install version " + *version + "?" : "Install the update?";
}

// --- Workspaces ---

bool exportsAllowed(const contracts::WorkspaceDTO& workspace) { return workspace.effectiveAllowsExport(); }

bool hasProtectedFolders(const contracts::WorkspaceDTO& workspace) {
  if (!workspace.isWritable) return true;
  if (!workspace.accessRules) return false;
  return std::any_of(workspace.accessRules->begin(), workspace.accessRules->end(),
                     [](const auto& rule) { return !rule.isWritable; });
}

std::string workspaceSummary(const contracts::WorkspaceDTO& workspace) {
  const std::string mode = workspace.isWritable ? "read and write" : "read only";
  const std::string suffix = exportsAllowed(workspace) ? "" : ", files do not leave this computer";
  const std::size_t rules = workspace.accessRules ? workspace.accessRules->size() : 0;
  if (rules == 0) return mode + suffix;
  return fmt::format("{}, rules: {}{}", mode, rules, suffix);
}

std::string ruleText(const contracts::AccessRuleDTO& rule) {
  std::string path;
  for (const auto& component : rule.pathComponents) path += (path.empty() ? "" : "/") + component;
  return path;
}

// --- Security ---

std::string abilityTitle(domain::AgentAbility ability) {
  switch (ability) {
    case domain::AgentAbility::terminateProcesses: return "Terminate processes";
    case domain::AgentAbility::manageProcesses: return "Manage development services";
    case domain::AgentAbility::enterSecrets: return "Answer password prompts from a device";
    case domain::AgentAbility::continueTerminalSessions: return "Continue sessions from this computer's terminals";
    case domain::AgentAbility::previewLocalPorts: return "Open local servers on a device";
    case domain::AgentAbility::changeDatabases: return "Change databases from devices";
    case domain::AgentAbility::readSimulatorDatabases: return "Read simulator databases from devices";
  }
  return {};
}

std::string abilityExplanation(domain::AgentAbility ability) {
  switch (ability) {
    case domain::AgentAbility::terminateProcesses:
      return "From a device it will be possible to terminate any of your programs, unsaved work included. The "
             "process list is visible without this anyway.";
    case domain::AgentAbility::manageProcesses:
      return "From a device it will be possible to start, stop and define services \u2014 that is, to run commands "
             "on this computer. A new service still asks for confirmation here.";
    case domain::AgentAbility::enterSecrets:
      return "When a program in the terminal asks for a password, the phone will offer a hidden field and send the "
             "answer after Face ID. This is not a barrier: whoever has the terminal can type a password into the "
             "line anyway \u2014 the switch closes the convenient path, with biometry and a record in the access "
             "log.";
    case domain::AgentAbility::continueTerminalSessions:
      return "From a device it will be possible to pick up an AI CLI running in another terminal: the tool is "
             "stopped here and its conversation continues in the product. Seeing the list of such conversations "
             "needs no switch \u2014 moving one does.";
    case domain::AgentAbility::previewLocalPorts:
      return "A device will be able to open any port listening on this computer's loopback \u2014 a development "
             "server, and also a database or anything else listening there. Only the loopback: other machines on "
             "your network stay out of reach. Every opening is recorded in the access log.";
    case domain::AgentAbility::changeDatabases:
      return "A device will be able to run INSERT, UPDATE, DELETE and MERGE (REPLACE in MySQL) on the database "
             "connections you allow in Workspaces \u2192 Databases, after a confirmation on the phone. Reading needs "
             "no switch; the schema is never changed from a device.";
    case domain::AgentAbility::readSimulatorDatabases:
      return "A device will see the Core Data and SwiftData stores of your apps in the iOS simulators on this "
             "computer and read them, read-only \u2014 even when a simulator is off. Only Documents and Library of "
             "your own apps; Apple's apps, caches and cookies stay out of reach.";
  }
  return {};
}

std::string securityEventTitle(security::SecurityEvent::Kind kind) {
  switch (kind) {
    case Kind::pairingStarted: return "Pairing started";
    case Kind::pairingCompleted: return "The device is paired";
    case Kind::pairingRejected: return "Pairing was rejected";
    case Kind::fingerprintMismatch: return "The fingerprints did not match";
    case Kind::invitationExpired: return "The invitation expired";
    case Kind::invitationReused: return "An invitation was used twice";
    case Kind::deviceRevoked: return "Access revoked";
    case Kind::deviceLeft: return "The device unpaired itself";
    case Kind::authenticationFailed: return "Access refused";
    case Kind::delegationAccepted: return "A delegation was accepted";
    case Kind::delegationRejected: return "A delegation was rejected";
    case Kind::workspaceAdded: return "A workspace was added";
    case Kind::workspaceRemoved: return "A workspace was removed";
    case Kind::managedProcessDefined: return "A managed process was defined";
    case Kind::managedProcessChanged: return "A managed process was changed";
    case Kind::managedProcessRemoved: return "A managed process was removed";
    case Kind::rendezvousEndpointsChanged: return "The server list changed";
    case Kind::abilityEnabled: return "An ability was turned on";
    case Kind::abilityDisabled: return "An ability was turned off";
    case Kind::locationRequirementEnabled: return "A location is required when connecting";
    case Kind::locationRequirementDisabled: return "The location requirement was lifted";
    case Kind::databaseConnectionSaved: return "A database connection was saved";
    case Kind::databaseConnectionRemoved: return "A database connection was removed";
    case Kind::databaseChangesAllowed: return "Changes from devices were allowed for a database";
    case Kind::databaseChangesForbidden: return "Changes from devices were forbidden for a database";
  }
  return {};
}

std::string endpointsText(const security::RendezvousEndpointsDigest& digest) {
  if (digest.entries.empty()) return "local network only";
  std::string text;
  for (const auto& entry : digest.entries) {
    if (!text.empty()) text += ", ";
    text += entry.host + ":" + std::to_string(entry.port);
  }
  return text;
}

std::optional<std::string> eventAbilityLine(const std::optional<std::string>& ability) {
  if (!ability) return std::nullopt;
  const auto found = qv::fromRaw<domain::AgentAbility>(*ability);
  if (!found) return std::nullopt;
  return lowercased(abilityTitle(*found));
}

std::string locationCaption(bool required) {
  return required ? "A device must name its place, or this computer does not let it in. The place is visible in the "
                    "access journal and never leaves this computer."
                  : "Devices connect without saying anything about their place, and nobody asks them for a location.";
}

// --- Sessions ---

std::string sessionCountLine(const std::vector<contracts::TerminalSessionDTO>& sessions) {
  if (sessions.empty()) return {};
  const auto running = std::count_if(sessions.begin(), sessions.end(), [](const auto& session) {
    return session.state.kind == contracts::TerminalSessionStateDTO::Kind::running;
  });
  return fmt::format("{} in all, {} running", sessions.size(), running);
}

std::string terminalStatusLine(const contracts::TerminalSessionDTO& session, const std::string& relative) {
  using StateKind = contracts::TerminalSessionStateDTO::Kind;
  switch (session.state.kind) {
    case StateKind::running: return "running \u00B7 active " + relative;
    case StateKind::exited:
      return session.state.exitCode ? fmt::format("finished, code {}", *session.state.exitCode) : "finished";
    case StateKind::terminated: return "closed";
  }
  return {};
}

std::string terminalSizeText(const contracts::TerminalSessionDTO& session) {
  return fmt::format("{}\u00D7{}", session.size.columns, session.size.rows);
}

const std::vector<IdleTimeoutChoice>& idleTimeoutChoices() {
  static const std::vector<IdleTimeoutChoice> choices = {{0, "never"}, {3600, "after an hour"}, {86400, "after a day"}};
  return choices;
}

std::optional<std::int64_t> idleTimeoutChoice(const IdleTimeout& timeout) {
  const double seconds = timeout ? timeout->count() : 0.0;
  for (const auto& choice : idleTimeoutChoices()) {
    if (static_cast<double>(choice.seconds) == seconds) return choice.seconds;
  }
  return std::nullopt;
}

// --- Servers ---

std::string roleTitle(domain::RendezvousRole role) {
  switch (role) {
    case domain::RendezvousRole::signaling: return "signalling";
    case domain::RendezvousRole::relay: return "relay";
    case domain::RendezvousRole::push: return "notifications";
  }
  return {};
}

std::string serverSummary(const domain::RendezvousEndpoint& endpoint) {
  std::vector<std::string> roles;
  for (const auto role : {domain::RendezvousRole::signaling, domain::RendezvousRole::relay, domain::RendezvousRole::push}) {
    if (endpoint.serves(role)) roles.push_back(roleTitle(role));
  }
  std::sort(roles.begin(), roles.end());
  std::string text;
  for (const auto& role : roles) text += (text.empty() ? "" : ", ") + role;
  return text + " \u00B7 " + (endpoint.keyFingerprint ? "key pinned" : "CA certificate");
}

std::string rendezvousFailureText(const agent::RendezvousDirectoryError& error) {
  namespace failure = agent::rendezvous_directory_error;
  if (const auto* malformed = std::get_if<failure::MalformedEntry>(&error)) {
    return domain::RendezvousEndpoint::text(malformed->defect);
  }
  if (const auto* duplicate = std::get_if<failure::DuplicateEntry>(&error)) {
    return fmt::format("the node {}:{} is already in the list", duplicate->host, duplicate->port);
  }
  if (std::holds_alternative<failure::IndexOutOfRange>(error)) return "the entry is already gone";
  const auto& storage = std::get<agent::RendezvousStorageFailure>(error);
  return "the list could not be changed: the file could not be written (" + storage.step + ")";
}

std::string flagOrWhite(const std::optional<std::string>& region) {
  if (!region) return std::string(whiteFlag);
  domain::RendezvousEndpoint endpoint;
  auto trimmed = qv::text::trimSpaces(*region);
  std::transform(trimmed.begin(), trimmed.end(), trimmed.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  endpoint.region = trimmed;
  return endpoint.regionFlag().value_or(std::string(whiteFlag));
}

std::optional<SpeedLabel> speedLabel(const domain::RendezvousEndpoint& endpoint,
                                     const std::vector<rendezvous::NodeSpeed>& speeds) {
  const auto found = std::find_if(speeds.begin(), speeds.end(),
                                  [&endpoint](const auto& speed) { return speed.endpoint == endpoint; });
  if (found == speeds.end()) return std::nullopt;
  if (std::holds_alternative<rendezvous::NodeSpeed::TimedOut>(found->outcome)) return SpeedLabel{"no answer", "red"};
  const auto milliseconds = found->roundTripMilliseconds();
  if (!milliseconds) return SpeedLabel{"unreachable", "red"};
  if (found == speeds.begin()) {
    if (speeds.size() > 1) return SpeedLabel{fmt::format("{} ms \u00B7 fastest", *milliseconds), "green"};
    return SpeedLabel{fmt::format("{} ms", *milliseconds), "green"};
  }
  return SpeedLabel{fmt::format("{} ms", *milliseconds), "secondary"};
}

// --- Journal and diagnostics ---

std::string domainTitle(wire::ServiceDomain domain) {
  switch (domain) {
    case wire::ServiceDomain::control: return "Service";
    case wire::ServiceDomain::workspace: return "Workspaces";
    case wire::ServiceDomain::terminal: return "Terminal";
    case wire::ServiceDomain::files: return "Files";
    case wire::ServiceDomain::transfer: return "Transfer";
    case wire::ServiceDomain::search: return "Search";
    case wire::ServiceDomain::git: return "Git";
    case wire::ServiceDomain::processes: return "Processes";
    case wire::ServiceDomain::ai: return "AI";
    case wire::ServiceDomain::notifications: return "Notifications";
    case wire::ServiceDomain::continuousDelivery: return "Builds";
    case wire::ServiceDomain::localPreview: return "Preview";
    case wire::ServiceDomain::databases: return "Databases";
  }
  return {};
}

Mark accessOutcomeMark(const agent::AccessRecord& record) {
  if (std::holds_alternative<agent::AccessOutcomeCase::succeeded>(record.outcome)) return {"checkmark.circle", "green"};
  if (std::holds_alternative<agent::AccessOutcomeCase::denied>(record.outcome)) return {"hand.raised", "orange"};
  if (std::holds_alternative<agent::AccessOutcomeCase::unsupported>(record.outcome)) {
    return {"questionmark.circle", "secondary"};
  }
  return record.isNotableFailure() ? Mark{"exclamationmark.triangle", "red"} : Mark{"minus.circle", "secondary"};
}

Mark securityOutcomeMark(security::SecurityEvent::Outcome outcome) {
  switch (outcome) {
    case security::SecurityEvent::Outcome::succeeded: return {"checkmark.circle", "green"};
    case security::SecurityEvent::Outcome::failed: return {"xmark.circle", "red"};
    case security::SecurityEvent::Outcome::denied: return {"hand.raised", "orange"};
  }
  return {};
}

Mark diagnosticLevelMark(diagnostics::DiagnosticEvent::Level level) {
  using Level = diagnostics::DiagnosticEvent::Level;
  switch (level) {
    case Level::routine: return {"circle", "secondary"};
    case Level::notable: return {"info.circle", "blue"};
    case Level::warning: return {"exclamationmark.triangle", "orange"};
    case Level::failure: return {"xmark.octagon", "red"};
  }
  return {};
}

std::string journalCaption(bool enabled) {
  return enabled ? "What the devices did, and with what, is recorded. File contents, command output and terminal "
                   "keystrokes are never recorded. The journal stays on this computer."
                 : "No journal is kept. What happened while it was off cannot be recovered from anything.";
}

std::string journalEmptyDescription(bool enabled) {
  return enabled ? "What the connected devices did shows up here: which folders they opened, which files they read "
                   "and changed, what they started and stopped."
                 : "The journal is off.";
}

std::string diagnosticsCaption(bool detailed) {
  return detailed ? "Everything is recorded, ordinary operations included. This mode is for reproducing a fault: left "
                    "on permanently, it hides the incidents among the successes."
                  : "Incidents are recorded: connections, refusals and unusually slow operations. There is no user "
                    "data in the feed \u2014 no paths and no file names \u2014 so it can be exported without looking.";
}

std::string accessTimeText(const agent::AccessRecord& record, const std::function<std::string(Timestamp)>& dateAndTime,
                           const std::function<std::string(Timestamp)>& time) {
  std::string text = dateAndTime(record.occurredAt);
  if (record.repeats >= 2) text += "\u2014" + time(record.lastOccurredAt);
  return text;
}

// --- Database connections ---

std::string connectionDetailLine(const databases::DatabaseConnectionEntry& entry) {
  return entry.user + " \u00B7 " + entry.address();
}

bool travelsInTheOpen(const databases::DatabaseConnectionEntry& entry) {
  return entry.encryption == domain::DatabaseEncryption::none && !domain::DatabaseHost::isLoopbackHost(entry.host);
}

std::string suggestionOriginLine(const databases::DatabaseSuggestion::Origin& origin) {
  if (const auto* port = std::get_if<databases::DatabaseSuggestion::ListeningPort>(&origin)) {
    return port->processName ? "Listening on this computer: " + *port->processName : "Listening on this computer";
  }
  const auto& file = std::get<databases::DatabaseSuggestion::EnvironmentFile>(origin);
  return file.key + " in " + file.workspace + "/" + file.path;
}

std::string engineName(domain::DatabaseEngine engine) {
  return engine == domain::DatabaseEngine::mysql ? "MySQL" : "PostgreSQL";
}

}  // namespace qv::app::SettingsTexts
