// The settings sections' words: tables of the values each text is computed from.
#include <gtest/gtest.h>

#include <limits>

#include "AgentCore/OperationNaming.h"
#include "Velmoran/model/AccessJournalExport.h"
#include "Velmoran/model/AgentSettings.h"
#include "Velmoran/model/SettingsTexts.h"
#include "platform/settings/SettingsStore.h"

namespace qv::app {
namespace {

namespace Texts = SettingsTexts;
namespace State = agent::UpdateStateCase;
namespace Failure = agent::UpdateFailureCase;
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

TEST(GeneralTexts, TheDeviceLimitAsStoredAndItsCaption) {
  auto store = std::make_shared<platform::InMemorySettingsStore>();
  AgentSettings settings(store);
  const std::pair<std::optional<std::int64_t>, std::int64_t> stored[] = {
      {std::nullopt, 1}, {0, 1}, {-3, 1}, {2, 2}, {7, 5}, {noLimit, noLimit}};
  for (const auto& [value, shown] : stored) {
    if (value) store->set(SettingKey::deviceLimit, *value);
    EXPECT_EQ(settings.deviceLimit(), shown) << value.value_or(-1);
  }
  EXPECT_EQ(Texts::deviceLimitCaption(1),
            "A second device is refused, with the reason named, until the first disconnects. Whoever connects gets "
            "this computer whole \u2014 terminal, files, repositories.");
  EXPECT_EQ(Texts::deviceLimitCaption(2),
            "two devices work with this computer at once \u2014 a phone and a tablet, say. The next one is refused.");
  EXPECT_TRUE(Texts::deviceLimitCaption(3).starts_with("three devices work"));
  EXPECT_TRUE(Texts::deviceLimitCaption(noLimit).starts_with("Any number of paired devices can connect."));
  ASSERT_EQ(Texts::deviceLimitChoices().size(), 6u);
  EXPECT_EQ(Texts::deviceLimitChoices().back().text, "no limit");
  EXPECT_EQ(Texts::deviceLimitChoices().back().value, noLimit);
}

TEST(GeneralTexts, StartAtLoginCaptionsAndTheOtherCaptions) {
  StartAtLoginView view;
  for (auto state : {StartAtLoginState::enabled, StartAtLoginState::disabled}) {
    view.state = state;
    EXPECT_EQ(Texts::startAtLoginCaption(view), std::nullopt);
  }
  view.state = StartAtLoginState::unavailable;
  view.reason = "the agent's executable cannot be found";
  EXPECT_EQ(Texts::startAtLoginCaption(view), "Starting at login is unavailable: the agent's executable cannot be found.");
  view.state = StartAtLoginState::requiresApproval;
  EXPECT_TRUE(Texts::startAtLoginCaption(view)->starts_with("Starting at login needs your approval"));
  EXPECT_EQ(Texts::serviceCaption(0), "With no active sessions this computer sleeps as usual.");
  EXPECT_EQ(Texts::serviceCaption(1), "While sessions are active, this computer does not sleep.");
  // The caption says how often the agent really asks: the manifest every 6 hours, notices every 15 minutes.
  EXPECT_NE(Texts::publisherCaption().find("every 6 hours"), std::string::npos);
  EXPECT_NE(Texts::publisherCaption().find("every 15 minutes"), std::string::npos);
  EXPECT_EQ(Texts::publisherCaption().find("once a day"), std::string::npos);
}

agent::AvailableUpdate offered() {
  agent::AvailableUpdate update;
  update.version = manifest::ProductVersion{0, 3, 1};
  return update;
}

TEST(UpdateTexts, EveryStateHasItsStatusLine) {
  const agent::ReadyUpdate ready{offered(), "/versions/0.3.1"};
  const std::pair<agent::UpdateState, std::string> table[] = {
      {State::available{offered()}, "Version 0.3.1 is available"},
      {State::downloading{offered()}, "Downloading version 0.3.1\u2026"},
      {State::ready{ready}, "Version 0.3.1 is ready to install"},
      {State::installing{ready}, "Installing version 0.3.1\u2026"},
      {State::installed{offered()}, "Version 0.3.1 is installed \u2014 restart the agent"},
      {State::failed{std::nullopt, Failure::digestMismatch{}}, "The update did not go through"},
      {State::unknown{}, "The publisher has not been asked yet"},
      {State::upToDate{}, "This is the latest version"},
  };
  for (const auto& [state, text] : table) EXPECT_EQ(Texts::updateStatusText(state), text);
  EXPECT_EQ(Texts::updateFailureText(State::upToDate{}), std::nullopt);
  EXPECT_EQ(Texts::installConfirmationTitle("0.3.1"), "Install version 0.3.1?");
  EXPECT_EQ(Texts::installConfirmationTitle(std::nullopt), "Install the update?");
}

TEST(UpdateTexts, EveryFailureHasItsText) {
  const std::pair<agent::UpdateFailure, std::string> table[] = {
      {Failure::downloadFailed{"timed out"}, "The download did not finish: timed out"},
      {Failure::unpackFailed{"not a gzip archive"}, "The archive did not open: not a gzip archive"},
      {Failure::notSigned{"no listing"},
       "The signature of the downloaded build was not accepted: no listing. The update is not installed."},
      {Failure::differentApp{"other-agent", "quorvantel-agent"}, "The archive holds a different application: other-agent"},
      {Failure::differentTeam{"k2", "k1"},
       "The downloaded build is not signed with the Quorvantel publisher's key. The update is not installed."},
      {Failure::differentTeam{"k2", std::nullopt},
       "This agent holds no publisher key to check builds with, so it cannot tell our build from someone else's. "
       "Install new versions by hand."},
      {Failure::differentVersion{std::nullopt, manifest::ProductVersion{0, 3, 1}},
       "The archive holds version ? instead of 0.3.1. The update is not installed."},
      {Failure::differentVersion{"0.2.9", manifest::ProductVersion{0, 3, 1}},
       "The archive holds version 0.2.9 instead of 0.3.1. The update is not installed."},
      {Failure::tooLarge{536870912}, "The publisher's server sent more than 536.9 MB. The download is stopped."},
      {Failure::installFailed{"rename failed"}, "The replacement failed: rename failed"},
      {Failure::sessionsActive{2}, "Open sessions: 2. The install waits for you"},
      {Failure::insecureSource{}, "The publisher named an address that is not https"},
      {Failure::digestMismatch{},
       "What was downloaded is not what the publisher published. The update is not installed; try again later, and "
       "if it repeats, write to us."},
      {Failure::nothingToRollBackTo{}, "There is no previous version on the disk"},
  };
  for (const auto& [failure, text] : table) {
    EXPECT_EQ(Texts::updateFailureText(failure), text);
    EXPECT_EQ(Texts::updateFailureText(State::failed{offered(), failure}), text);
  }
}

contracts::WorkspaceDTO workspace(bool writable, std::vector<bool> rules, std::optional<bool> exports,
                                  std::optional<bool> caching) {
  contracts::WorkspaceDTO made;
  made.displayName = "Project";
  made.isWritable = writable;
  if (!rules.empty()) {
    made.accessRules.emplace();
    for (bool rule : rules) made.accessRules->push_back({{"docs", "api"}, rule});
  }
  made.allowsExport = exports;
  made.allowsCaching = caching;
  return made;
}

TEST(WorkspaceTexts, SummaryExportsAndProtectedFolders) {
  struct Case {
    contracts::WorkspaceDTO workspace;
    std::string summary;
    bool exports;
    bool protectedFolders;
  };
  const Case cases[] = {
      {workspace(true, {}, std::nullopt, std::nullopt), "read and write", true, false},
      {workspace(false, {}, std::nullopt, std::nullopt), "read only", true, true},
      {workspace(true, {}, std::nullopt, false), "read and write, files do not leave this computer", false, false},
      {workspace(true, {}, true, false), "read and write", true, false},
      {workspace(true, {false}, false, std::nullopt), "read and write, rules: 1, files do not leave this computer", false,
       true},
      {workspace(true, {true, true}, std::nullopt, std::nullopt), "read and write, rules: 2", true, false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(Texts::workspaceSummary(each.workspace), each.summary);
    EXPECT_EQ(Texts::exportsAllowed(each.workspace), each.exports) << each.summary;
    EXPECT_EQ(Texts::hasProtectedFolders(each.workspace), each.protectedFolders) << each.summary;
  }
  EXPECT_EQ(Texts::ruleText({{"docs", "api"}, false}), "docs/api");
}

TEST(SecurityTexts, EventLinesAbilitiesAndMarks) {
  EXPECT_EQ(Texts::securityEventTitle(security::SecurityEvent::Kind::databaseChangesAllowed),
            "Changes from devices were allowed for a database");
  EXPECT_EQ(Texts::securityEventTitle(security::SecurityEvent::Kind::deviceLeft), "The device unpaired itself");
  security::RendezvousEndpointsDigest digest;
  EXPECT_EQ(Texts::endpointsText(digest), "local network only");
  digest.entries = {{"a.example", 7443, {}, true}, {"b.example", 8443, {}, false}};
  EXPECT_EQ(Texts::endpointsText(digest), "a.example:7443, b.example:8443");
  EXPECT_EQ(Texts::eventAbilityLine("terminateProcesses"), "terminate processes");
  EXPECT_EQ(Texts::eventAbilityLine("TerminateProcesses"), std::nullopt) << "raw names compare in their case";
  EXPECT_EQ(Texts::eventAbilityLine(std::nullopt), std::nullopt);
  EXPECT_EQ(Texts::securityOutcomeMark(security::SecurityEvent::Outcome::denied), (Texts::Mark{"hand.raised", "orange"}));
  for (auto ability : qv::allCases<domain::AgentAbility>()) {
    EXPECT_FALSE(Texts::abilityTitle(ability).empty());
    EXPECT_FALSE(Texts::abilityExplanation(ability).empty());
  }
}

contracts::TerminalSessionDTO session(contracts::TerminalSessionStateDTO::Kind kind, std::optional<std::int32_t> code = {}) {
  contracts::TerminalSessionDTO made;
  made.state.kind = kind;
  made.state.exitCode = code;
  made.size = {120, 40};
  return made;
}

TEST(SessionTexts, CountsStatusLinesAndTimeOutChoices) {
  using Kind = contracts::TerminalSessionStateDTO::Kind;
  EXPECT_EQ(Texts::sessionCountLine({}), "");
  EXPECT_EQ(Texts::sessionCountLine({session(Kind::running), session(Kind::exited), session(Kind::terminated)}),
            "3 in all, 1 running");
  EXPECT_EQ(Texts::terminalStatusLine(session(Kind::running), "2 minutes ago"), "running \u00B7 active 2 minutes ago");
  EXPECT_EQ(Texts::terminalStatusLine(session(Kind::exited, 0), ""), "finished, code 0");
  EXPECT_EQ(Texts::terminalStatusLine(session(Kind::exited, 130), ""), "finished, code 130");
  EXPECT_EQ(Texts::terminalStatusLine(session(Kind::exited), ""), "finished");
  EXPECT_EQ(Texts::terminalStatusLine(session(Kind::terminated), ""), "closed");
  EXPECT_EQ(Texts::terminalSizeText(session(Kind::running)), "120\u00D740");

  auto store = std::make_shared<platform::InMemorySettingsStore>();
  AgentSettings settings(store);
  EXPECT_EQ(Texts::idleTimeoutChoice(settings.idleTimeout()), 86400) << "a fresh installation shows after a day";
  const std::pair<double, std::optional<std::int64_t>> stored[] = {{0, 0}, {-5, 0}, {3600, 3600}, {7200, std::nullopt}};
  for (const auto& [value, choice] : stored) {
    store->set(SettingKey::terminalIdleTimeout, value);
    EXPECT_EQ(Texts::idleTimeoutChoice(settings.idleTimeout()), choice) << value;
  }
}

domain::RendezvousEndpoint node(std::string host, bool pinned = false) {
  domain::RendezvousEndpoint endpoint;
  endpoint.host = std::move(host);
  endpoint.roles = {domain::RendezvousRole::signaling, domain::RendezvousRole::relay, domain::RendezvousRole::push};
  if (pinned) endpoint.keyFingerprint = qv::Bytes(std::vector<std::uint8_t>(32, 1));
  return endpoint;
}

rendezvous::NodeSpeed measured(domain::RendezvousEndpoint endpoint, std::int64_t microseconds) {
  return {std::move(endpoint), rendezvous::NodeSpeed::Reachable{{}, std::chrono::microseconds(microseconds)}};
}

TEST(ServerTexts, SummariesSpeedsFlagsAndFailures) {
  EXPECT_EQ(Texts::serverSummary(node("a.example", true)), "notifications, relay, signalling \u00B7 key pinned");
  auto relayOnly = node("b.example");
  relayOnly.roles = {domain::RendezvousRole::relay};
  EXPECT_EQ(Texts::serverSummary(relayOnly), "relay \u00B7 CA certificate");

  const std::vector<rendezvous::NodeSpeed> three = {measured(node("a"), 12'500), measured(node("b"), 12'400),
                                                    {node("c"), rendezvous::NodeSpeed::TimedOut{}}};
  EXPECT_EQ(Texts::speedLabel(node("a"), three)->text, "13 ms \u00B7 fastest");
  EXPECT_EQ(Texts::speedLabel(node("a"), three)->colour, "green");
  EXPECT_EQ(Texts::speedLabel(node("b"), three)->text, "12 ms");
  EXPECT_EQ(Texts::speedLabel(node("b"), three)->colour, "secondary");
  EXPECT_EQ(Texts::speedLabel(node("c"), three)->text, "no answer");
  EXPECT_EQ(Texts::speedLabel(node("d"), three), std::nullopt);
  const std::vector<rendezvous::NodeSpeed> one = {measured(node("a"), 8'000)};
  EXPECT_EQ(Texts::speedLabel(node("a"), one)->text, "8 ms");
  EXPECT_EQ(Texts::speedLabel(node("a"), one)->colour, "green");

  EXPECT_EQ(Texts::flagOrWhite("sg"), "\U0001F1F8\U0001F1EC");
  EXPECT_EQ(Texts::flagOrWhite(" SG "), "\U0001F1F8\U0001F1EC");
  for (std::optional<std::string> region : {std::optional<std::string>{}, std::optional<std::string>{"S1"},
                                            std::optional<std::string>{"SGP"}, std::optional<std::string>{""}}) {
    EXPECT_EQ(Texts::flagOrWhite(region), Texts::whiteFlag) << region.value_or("none");
  }

  namespace failure = agent::rendezvous_directory_error;
  using Defect = domain::RendezvousEndpoint::Defect;
  const std::pair<agent::RendezvousDirectoryError, std::string> table[] = {
      {failure::MalformedEntry{Defect::emptyHost}, "the address is empty"},
      {failure::MalformedEntry{Defect::hostIsNotBareAddress}, "a bare node address is needed, without scheme or path"},
      {failure::MalformedEntry{Defect::zeroPort}, "the port is not set"},
      {failure::MalformedEntry{Defect::noRoles}, "choose at least one role"},
      {failure::MalformedEntry{Defect::malformedFingerprint}, "the fingerprint is not 32 bytes"},
      {failure::MalformedEntry{Defect::overlongName}, "the name is longer than 40 characters"},
      {failure::MalformedEntry{Defect::malformedRegion}, "the country code is two Latin letters, SG for example"},
      {failure::MalformedEntry{Defect::malformedAlternate}, "a spare entry point needs an address and a port"},
      {failure::MalformedEntry{Defect::duplicateAlternate}, "a spare entry point repeats another one"},
      {failure::DuplicateEntry{"Node.example", 7443}, "the node Node.example:7443 is already in the list"},
      {failure::IndexOutOfRange{}, "the entry is already gone"},
  };
  for (const auto& [error, text] : table) EXPECT_EQ(Texts::rendezvousFailureText(error), text);
}

TEST(JournalTexts, MarksTimesAndTheRowsOutcome) {
  agent::AccessRecord record;
  record.operation = wire::MessageType::listWorkspaces;
  record.outcome = agent::AccessOutcomeCase::failed{"NO_SUCH_CODE"};
  EXPECT_EQ(Texts::accessOutcomeMark(record), (Texts::Mark{"minus.circle", "secondary"})) << "housekeeping stays quiet";
  record.operation = wire::MessageType::readFile;
  EXPECT_EQ(Texts::accessOutcomeMark(record), (Texts::Mark{"exclamationmark.triangle", "red"}));
  EXPECT_EQ(accessOutcomeJournalText(record.outcome), "error: " + agent::OperationNaming::reason("NO_SUCH_CODE"));
  record.outcome = agent::AccessOutcomeCase::unsupported{};
  EXPECT_EQ(Texts::accessOutcomeMark(record), (Texts::Mark{"questionmark.circle", "secondary"}));

  record.occurredAt = timestampFromMicroseconds(1'000'000);
  record.lastOccurredAt = timestampFromMicroseconds(5'000'000);
  auto date = [](Timestamp at) { return "D" + std::to_string(floorSeconds(at)); };
  auto time = [](Timestamp at) { return "T" + std::to_string(floorSeconds(at)); };
  record.repeats = 1;
  EXPECT_EQ(Texts::accessTimeText(record, date, time), "D1");
  record.repeats = 2;
  EXPECT_EQ(Texts::accessTimeText(record, date, time), "D1\u2014T5");

  // The row's subject line leaves the reference key to the tooltip.
  agent::AccessSubject subject{.detail = "0F1E2D3C-0000-4000-8000-000000000001"};
  EXPECT_EQ(accessSubjectSummary(subject, {}), std::nullopt);
  subject.path = "notes.txt";
  EXPECT_EQ(accessSubjectSummary(subject, {}), "notes.txt");
}

TEST(DatabaseTexts, RowLines) {
  databases::DatabaseConnectionEntry entry;
  entry.user = "anna";
  entry.host = "::1";
  entry.port = 5432;
  entry.database = "app";
  EXPECT_EQ(Texts::connectionDetailLine(entry), "anna \u00B7 [::1]:5432/app");
  EXPECT_FALSE(Texts::travelsInTheOpen(entry)) << "loopback";
  entry.host = "db.example";
  EXPECT_TRUE(Texts::travelsInTheOpen(entry));
  entry.encryption = domain::DatabaseEncryption::required;
  EXPECT_FALSE(Texts::travelsInTheOpen(entry));
  EXPECT_EQ(Texts::suggestionOriginLine(databases::DatabaseSuggestion::ListeningPort{"postgres"}),
            "Listening on this computer: postgres");
  EXPECT_EQ(Texts::suggestionOriginLine(databases::DatabaseSuggestion::ListeningPort{}), "Listening on this computer");
  EXPECT_EQ(Texts::suggestionOriginLine(databases::DatabaseSuggestion::EnvironmentFile{"Project", "api/.env", "DATABASE_URL"}),
            "DATABASE_URL in Project/api/.env");
}

}  // namespace
}  // namespace qv::app
