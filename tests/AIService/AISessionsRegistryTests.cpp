// The session registry's list and its order, the adoption of tools running in agent terminals, the
// state events it fans out and archives from, and the removal of sessions.
#include <gtest/gtest.h>

#include "AISessionsFakes.h"

namespace qv::ai {
namespace {

using namespace std::chrono_literals;
using testing::RegistryFixture;
namespace State = domain::AISessionStateCase;

domain::AISession listed(domain::AISessionState state, std::int64_t lastEventSeconds) {
  const auto at = qv::timestampFromMicroseconds(lastEventSeconds * 1'000'000);
  return domain::AISession({domain::AISessionID{Uuid::random()}, testing::fakeTool(), domain::WorkspaceID{Uuid::random()},
                            "", std::move(state), at, at, domain::AISessionOriginCase::launched{}, false, std::nullopt,
                            std::nullopt});
}

TEST(AISessionsOrderTest, WaitingFirstThenTheLatestEvent) {
  const domain::AISessionState waiting = State::awaitingInput{domain::SessionWordingCase::tool{"?"}};
  auto working = listed(State::working{}, 50);
  auto waitingEarly = listed(waiting, 10);
  auto waitingLate = listed(waiting, 20);
  auto endedEarly = listed(State::finished{}, 30);
  auto endedLate = listed(State::stopped{}, 40);
  auto tie = listed(State::working{}, 50);
  std::vector<domain::AISession> sessions{working, endedEarly, waitingEarly, tie, endedLate, waitingLate};
  AISessions::sortForListing(sessions);
  EXPECT_EQ(sessions, (std::vector<domain::AISession>{waitingLate, waitingEarly, working, tie, endedLate, endedEarly}));
}

TEST(AISessionsOrderTest, WellKnownToolIDs) {
  std::vector<std::string> ids;
  for (const auto& id : WellKnownTool::all) ids.push_back(id.rawValue);
  EXPECT_EQ(ids, (std::vector<std::string>{"agy", "claude", "codex", "qwen", "gemini", "opencode", "grok"}));
  EXPECT_NE(domain::AIToolID{"Claude"}, WellKnownTool::claude);
}

TEST(AISessionsOrderTest, ToolLookupsAndTypedText) {
  const std::vector<KnownTool> tools{KnownTool::make("claude", "Claude", "/opt/claude", TaskDeliveryCase::positional{})};
  EXPECT_EQ(AISessions::executable(domain::AIToolID{"claude"}, tools), "/opt/claude");
  EXPECT_EQ(AISessions::executable(domain::AIToolID{"mine"}, tools), "mine");
  EXPECT_TRUE(AISessions::hasConversationStore(WellKnownTool::claude));
  EXPECT_FALSE(AISessions::hasConversationStore(domain::AIToolID{"Claude"}));
  for (const auto& id : WellKnownTool::all) EXPECT_TRUE(AISessions::hasConversationStore(id)) << id.rawValue;
  const std::pair<std::string, std::string> typed[] = {
      {"  fix the bug \n", "fix the bug"},
      {"one\n\ttwo", "one\n\ttwo"},
      {"end \x1b[201~ paste\r", "end [201~ paste"},
      {"bell\x07 and \xc2\x9b" "c1", "bell and c1"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {" \n\t ", ""},
  };
  for (const auto& [text, expected] : typed) EXPECT_EQ(AISessions::typedTask(text), expected) << text;
}

class AISessionsRegistryTest : public ::testing::Test, public RegistryFixture {};

TEST_F(AISessionsRegistryTest, AnEmptyRegistryListsNothingAfterAskingTheTerminals) {
  EXPECT_TRUE(run(sessions().list()).empty());
  EXPECT_EQ(terminals->listings, 1);
  EXPECT_EQ(run(sessions().sessionCount()), 0);
}

TEST_F(AISessionsRegistryTest, RunningKnownToolsAreAdoptedOnce) {
  auto [tool, session] = adopted();
  ASSERT_TRUE(session);
  terminals->run(workspace, {"unknown-program"});
  auto stopped = terminals->run(workspace, {"/usr/local/bin/fake.sh", "--flag"});
  stopped->running = false;
  run(sessions().refreshAdoptions());
  run(sessions().refreshAdoptions());
  EXPECT_EQ(run(sessions().sessionCount()), 1);
  EXPECT_EQ(run(sessions().adoptedTerminals()), (std::unordered_set<domain::TerminalSessionID>{tool->terminalID}));
  const auto snapshot = run(session->snapshot());
  EXPECT_EQ(snapshot.title(), "Fake Tool");
  EXPECT_EQ(snapshot.tool().id, domain::AIToolID{"fake"});
  EXPECT_TRUE(std::holds_alternative<State::working>(snapshot.state()));
  EXPECT_EQ(tool->starts, 1);

  // A terminal that is no longer offered is no longer adopted; its session stays.
  terminals->offered.erase(terminals->offered.begin());
  run(sessions().refreshAdoptions());
  EXPECT_TRUE(run(sessions().adoptedTerminals()).empty());
  EXPECT_EQ(run(sessions().sessionCount()), 1);
}

TEST_F(AISessionsRegistryTest, TheListTakesTheTitleTheToolGivesItsTerminal) {
  auto [tool, session] = adopted();
  tool->title = "\u2733 Fixing the parser";
  EXPECT_EQ(run(sessions().list()).front().title(), "Fixing the parser");
  tool->title.reset();
  EXPECT_EQ(run(sessions().list()).front().title(), "Fixing the parser");
  tool->title = "Fake Tool";
  EXPECT_EQ(run(sessions().list()).front().title(), "Fixing the parser") << "a title of the tool's name alone says nothing";
}

TEST_F(AISessionsRegistryTest, AToolThatLeftItsTerminalEndsItsSessionAndANewOneIsAdopted) {
  auto [tool, session] = adopted();
  ASSERT_TRUE(session);
  tool->running = false;
  run(sessions().refreshAdoptions());
  settle();
  EXPECT_FALSE(domain::isLive(run(session->state())));
  EXPECT_TRUE(run(sessions().adoptedTerminals()).empty());

  // Running again in the same terminal: adopted as a new session.
  tool->running = true;
  run(sessions().refreshAdoptions());
  EXPECT_EQ(run(sessions().sessionCount()), 2);
  EXPECT_EQ(run(sessions().adoptedTerminals()).size(), 1u);
}

TEST_F(AISessionsRegistryTest, ARecoveredToolKeepsItsSessionIDWhileItIsFree) {
  const domain::AISessionID previous{Uuid::random()};
  terminals->run(workspace, {"fake"}, previous, 4242);
  run(sessions().refreshAdoptions());
  ASSERT_TRUE(run(sessions().toolSession(previous)));
  ASSERT_EQ(terminals->links.size(), 1u);
  EXPECT_EQ(terminals->links[0].session, previous);
  EXPECT_EQ(terminals->links[0].processID, 4242);

  terminals->run(workspace, {"fake"}, previous);
  run(sessions().refreshAdoptions());
  EXPECT_EQ(run(sessions().sessionCount()), 2);
  std::vector<std::string> rejoins;
  for (const auto& record : logs->records()) {
    if (record.message.find("rejoined") != std::string::npos) rejoins.push_back(record.message);
  }
  ASSERT_EQ(rejoins.size(), 2u);
  EXPECT_TRUE(rejoins[0].ends_with("same session id"));
  EXPECT_TRUE(rejoins[1].ends_with("new session id"));
}

TEST_F(AISessionsRegistryTest, StateEventsAreFannedOutAndEndedSessionsArchived) {
  auto first = sessions().stateEvents();
  auto second = sessions().stateEvents();
  EXPECT_EQ(sessions().observerCount(), 2u);
  auto [tool, session] = adopted();
  ASSERT_TRUE(session);
  tool->emit("say hello\n");
  settle();
  end(*tool, 3);

  std::vector<domain::AISessionEvent> seen;
  while (auto event = first.tryNext()) {
    if (!*event) break;
    seen.push_back(**event);
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<State::working>(seen.front().state()));
  EXPECT_EQ(seen.front().title(), std::optional<std::string>("Fake Tool"));
  EXPECT_FALSE(domain::isLive(seen.back().state()));
  EXPECT_TRUE(second.tryNext().has_value());

  const auto record = archive->session(session->id().rawValue);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->tool, "fake");
  EXPECT_EQ(record->workspace, workspace.rawValue);
  ASSERT_FALSE(record->entries.empty());
  EXPECT_EQ(record->outcome, ArchivedSession::Outcome::failed);

  // A subscriber that goes away is dropped; the other stays.
  { auto gone = std::move(first); }
  EXPECT_EQ(sessions().observerCount(), 1u);
}

TEST_F(AISessionsRegistryTest, EventsArePublishedWithThePauseTheirStateAllows) {
  auto events = sessions().stateEvents();
  const domain::AISessionID unknown{Uuid::random()};
  const domain::AISessionState waiting = State::awaitingInput{domain::SessionWordingCase::tool{"?"}};
  run(sessions().handle(domain::AISessionEvent(unknown, waiting)));
  run(sessions().handle(domain::AISessionEvent(unknown, State::working{}, domain::AISessionPause::turnEnded)));
  run(sessions().handle(domain::AISessionEvent(unknown, State::stopped{})));
  std::vector<domain::AISessionEvent> seen;
  while (auto event = events.tryNext()) seen.push_back(**event);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].pause(), domain::AISessionPause::question);
  EXPECT_EQ(seen[1].pause(), std::nullopt);
  EXPECT_EQ(seen[2].title(), std::nullopt);
  // Not held: fanned out, never archived.
  EXPECT_FALSE(archive->session(unknown.rawValue));
}

TEST_F(AISessionsRegistryTest, AStateSubscriberThatReadsNothingKeepsTheNewestEvents) {
  auto events = sessions().stateEvents();
  const domain::AISessionID id{Uuid::random()};
  for (std::int64_t turn = 0; turn < AISessions::stateEventQueueDepth + 10; ++turn) {
    run(sessions().handle(domain::AISessionEvent(id, State::working{}, std::nullopt, std::nullopt, turn)));
  }
  std::vector<std::int64_t> turns;
  while (auto event = events.tryNext()) turns.push_back(*(**event).turn());
  ASSERT_EQ(static_cast<std::int64_t>(turns.size()), AISessions::stateEventQueueDepth);
  EXPECT_EQ(turns.front(), 10);
}

TEST_F(AISessionsRegistryTest, DeletingKeepsLiveSessionsAndRemovesTheRest) {
  auto [live, liveSession] = adopted();
  auto [ended, endedSession] = adopted();
  ASSERT_TRUE(liveSession && endedSession);
  end(*ended);
  ASSERT_TRUE(archive->session(endedSession->id().rawValue));
  const domain::AISessionID unknown{Uuid::random()};
  const auto deletion = run(sessions().deleteSessions({liveSession->id(), endedSession->id(), unknown}));
  EXPECT_EQ(deletion.running, std::vector<domain::AISessionID>{liveSession->id()});
  EXPECT_EQ(deletion.removed, (std::vector<domain::AISessionID>{endedSession->id(), unknown}));
  EXPECT_FALSE(archive->session(endedSession->id().rawValue));
  EXPECT_EQ(run(sessions().sessionCount()), 1);

  // Forgetting an adopted session drops its terminal's adoption; twice is harmless.
  run(sessions().forget(liveSession->id()));
  run(sessions().forget(liveSession->id()));
  EXPECT_EQ(run(sessions().sessionCount()), 0);
  EXPECT_TRUE(run(sessions().adoptedTerminals()).empty());
}

TEST_F(AISessionsRegistryTest, WithoutAnArchiveDeletionStillReportsEndedAndUnknownSessions) {
  setup.archive = nullptr;
  auto [tool, session] = adopted();
  end(*tool);
  const domain::AISessionID unknown{Uuid::random()};
  const auto deletion = run(sessions().deleteSessions({session->id(), unknown}));
  EXPECT_EQ(deletion.removed, (std::vector<domain::AISessionID>{session->id(), unknown}));
  EXPECT_TRUE(deletion.running.empty());
  EXPECT_TRUE(run(sessions().archivedSessions()).empty());
}

TEST_F(AISessionsRegistryTest, StoppingAWorkspaceLeavesTheOthersRunning) {
  const auto other = locator->add("other");
  auto [mine, mySession] = adopted();
  auto [theirs, theirSession] = adopted(other);
  run(sessions().stopSessions(locator->add("empty")));
  EXPECT_EQ(mine->stops + theirs->stops, 0);
  run(sessions().stopSessions(workspace));
  settle();
  EXPECT_EQ(mine->stops, 1);
  EXPECT_EQ(theirs->stops, 0);
  EXPECT_TRUE(domain::isLive(run(theirSession->state())));
  EXPECT_EQ(run(sessions().sessionCount()), 2);
}

TEST_F(AISessionsRegistryTest, StoppingAllArchivesEverySessionBeforeLettingItGo) {
  auto [first, firstSession] = adopted();
  auto [second, secondSession] = adopted();
  auto [earlier, earlierSession] = adopted();
  end(*earlier);
  const auto endedAt = archive->session(earlierSession->id().rawValue)->finishedAt;
  clock->advance(std::chrono::seconds(5));
  run(sessions().stopAll());
  settle();
  EXPECT_EQ(run(sessions().sessionCount()), 0);
  EXPECT_EQ(first->stops, 1);
  EXPECT_EQ(second->stops, 1);
  for (const auto& session : {firstSession, secondSession}) {
    const auto record = archive->session(session->id().rawValue);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->outcome, ArchivedSession::Outcome::stopped);
  }
  EXPECT_EQ(archive->session(earlierSession->id().rawValue)->finishedAt, endedAt) << "archived once, when it ended";
  run(sessions().clearArchive());
  EXPECT_EQ(archive->count(), 0);
}

class AISessionsRetentionTest : public ::testing::Test, public RegistryFixture {
 protected:
  AISessionsRetentionTest() : RegistryFixture(AISessions::Limits{4, 2}) {}
};

TEST_F(AISessionsRetentionTest, PruningForgetsTheOldestEndedSessionsBeyondTheRetention) {
  std::vector<std::shared_ptr<ToolSession>> ended;
  for (int index = 0; index < 3; ++index) {
    auto [tool, session] = adopted();
    end(*tool);
    ended.push_back(session);
  }
  auto [live, liveSession] = adopted();
  run(sessions().prune());
  EXPECT_FALSE(run(sessions().toolSession(ended[0]->id())));
  EXPECT_TRUE(run(sessions().toolSession(ended[1]->id())));
  EXPECT_TRUE(run(sessions().toolSession(ended[2]->id())));
  EXPECT_TRUE(run(sessions().toolSession(liveSession->id())));
  EXPECT_EQ(run(sessions().liveCount()), 1);
  EXPECT_EQ(run(sessions().launchedLiveCount()), 0);
}

}  // namespace
}  // namespace qv::ai
