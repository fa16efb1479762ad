// The agent model over real services: its first state, status changes, notes, counters, revocation and
// the settings it stores and hands on.
#include <gtest/gtest.h>

#include "Velmoran/model/TrustedDeviceNaming.h"
#include "WireProtocol/ControlEvents.h"
#include "WireProtocol/WireCodec.h"
#include "platform/logging/Logger.h"
#include "Velmoran/model/ModelFixture.h"

namespace qv::app {
namespace {

using testing::ModelFixture;
using Kind = security::SecurityEvent::Kind;

std::vector<Kind> kinds(const std::vector<security::SecurityEvent>& events) {
  std::vector<Kind> result;
  for (const auto& event : events) result.push_back(event.kind);
  return result;
}

class LogCapture {
 public:
  LogCapture() : previous_(platform::setLogSink(sink_)) {}
  ~LogCapture() { platform::setLogSink(previous_); }
  std::vector<platform::LogRecord> records() const { return sink_->records(); }

 private:
  std::shared_ptr<platform::RecordingLogSink> sink_ = std::make_shared<platform::RecordingLogSink>();
  std::shared_ptr<platform::LogSink> previous_;
};

TEST_F(ModelFixture, AFreshModelIsStartingWithNothingToShow) {
  auto first = state();
  EXPECT_EQ(first->status, AgentStatus(AgentStatusCase::starting{}));
  EXPECT_EQ(first->deviceID, "\u2026");
  EXPECT_TRUE(first->recentEvents.empty());
  EXPECT_EQ(first->startAtLogin.state, StartAtLoginState::disabled);
  EXPECT_EQ(first->pairing.step, PairingStep::idle);
  EXPECT_FALSE(first->pairing.invitationCode);
  EXPECT_EQ(first->accessFilter.limit, 500);
  EXPECT_FALSE(first->accessFilter.includesHousekeeping);
  EXPECT_EQ(first->settings.idleTimeout, AgentSettings::defaultIdleTimeout);
  EXPECT_EQ(first->statusSymbolName(), "hourglass");
}

TEST_F(ModelFixture, AStatusChangeIsLoggedAndPublishedOnce) {
  LogCapture log;
  std::atomic<int> published{0};
  auto subscription = model->subscribe([&](std::shared_ptr<const AgentSnapshot>) { ++published; });
  ASSERT_TRUE(eventually([&] { return published == 1; }));  // the current snapshot comes first

  await(model->setStatus(AgentStatusCase::starting{}));
  await(model->setStatus(AgentStatusCase::ready{4242}));
  await(model->setStatus(AgentStatusCase::ready{4242}));
  await(model->setStatus(AgentStatusCase::failed{"the port is taken"}));
  EXPECT_EQ(published, 3);

  std::vector<std::pair<platform::LogLevel, std::string>> lines;
  for (const auto& record : log.records()) {
    if (record.category == "lifecycle") lines.emplace_back(record.level, record.message);
  }
  const std::vector<std::pair<platform::LogLevel, std::string>> expected = {
      {platform::LogLevel::notice, "ready, port 4242"},
      {platform::LogLevel::error, "failed: <private>"},
  };
  EXPECT_EQ(lines, expected);

  subscription.reset();
  await(model->setStatus(AgentStatusCase::ready{1}));
  EXPECT_EQ(published, 3);
}

TEST_F(ModelFixture, HoldersOfOtherVersionsAreShownOnChangeOnlyAndEndedWithANote) {
  std::atomic<int> published{0};
  auto subscription = model->subscribe([&](std::shared_ptr<const AgentSnapshot>) { ++published; });
  ASSERT_TRUE(eventually([&] { return published == 1; }));
  const std::vector<terminal::PreviousHolder> holders{{1, "/run/holder-1.sock", 4100, 2}, {3, "/run/holder-3.sock", 4200, 1}};
  {
    std::lock_guard lock(previousHolders->mutex);
    previousHolders->running = holders;
  }
  await(model->reloadPreviousHolders());
  await(model->reloadPreviousHolders());
  EXPECT_EQ(state()->previousHolders, holders);
  EXPECT_EQ(published, 2);

  await(model->endPreviousHolders());
  {
    std::lock_guard lock(previousHolders->mutex);
    EXPECT_EQ(previousHolders->retired, holders);
  }
  EXPECT_TRUE(state()->previousHolders.empty());
  ASSERT_FALSE(state()->recentEvents.empty());
  EXPECT_TRUE(state()->recentEvents.front().ends_with("sessions of another agent version were ended from this computer"))
      << state()->recentEvents.front();
}

TEST_F(ModelFixture, AStartFailureIsLoggedAndShownWithTheErrorsDescription) {
  LogCapture log;
  const ErrorInfo error{"TLSIdentityError", "gnutls", -50, std::nullopt};
  await(model->reportStartFailure(error));
  EXPECT_EQ(state()->status, AgentStatus(AgentStatusCase::failed{qv::describe(error)}));
  EXPECT_EQ(state()->statusTitle(), "Error: " + qv::describe(error));
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, platform::LogLevel::error);
  EXPECT_EQ(records[0].message, "start failed: " + qv::describe(error));
  EXPECT_EQ(records[1].message, "failed: <private>");
}

TEST_F(ModelFixture, NotesKeepTheNewestTwentyFirstAndPrivateOnesOnlyHideTheLog) {
  LogCapture log;
  for (int index = 1; index <= 21; ++index) {
    clock->advance(std::chrono::seconds(1));
    await(model->note("note " + std::to_string(index)));
  }
  auto texts = notes();
  ASSERT_EQ(texts.size(), 20u);
  EXPECT_EQ(texts.front(), "note 21");
  EXPECT_EQ(texts.back(), "note 2");
  const std::string newest = state()->recentEvents.front();
  EXPECT_EQ(newest, std::to_string(floorSeconds(clock->now()) % 100000) + "  note 21");

  await(model->notePrivately("the folder /home/owner/secret"));
  await(model->note(""));
  EXPECT_EQ(notes()[1], "the folder /home/owner/secret");
  EXPECT_EQ(notes()[0], "");
  auto records = log.records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].message, "<private>");
  EXPECT_EQ(records.back().message, "");
}

TEST_F(ModelFixture, CountersFollowTheRegistriesAndKeepTheHostAwake) {
  await(model->setKeepsScreenUnlocked(false));
  auto phone = trustDevice("Phone");
  auto tablet = trustDevice("Tablet");
  auto first = connect(phone.id);
  auto second = connect(phone.id);
  await(model->refreshCounters());
  EXPECT_EQ(state()->connectedClients, 1);
  EXPECT_EQ(state()->activeSessions, 2);
  EXPECT_EQ(state()->statusSymbolName(), "hourglass");

  auto third = connect(tablet.id);
  terminals->live = 1;
  await(model->setStatus(AgentStatusCase::ready{7000}));
  await(model->refreshCounters());
  EXPECT_EQ(state()->connectedClients, 2);
  EXPECT_EQ(state()->activeSessions, 4);
  EXPECT_EQ(state()->statusSymbolName(), "laptopcomputer.and.iphone");
  EXPECT_TRUE(await(lifecycle->isPreventingSleep()));

  await(sessions->closeAll());
  terminals->live = 0;
  await(model->refreshCounters());
  EXPECT_EQ(state()->activeSessions, 0);
  EXPECT_EQ(state()->statusSymbolName(), "desktopcomputer");
  EXPECT_FALSE(await(lifecycle->isPreventingSleep()));
}

// Live managed processes keep this computer awake like sessions do, without counting as sessions.
TEST_F(ModelFixture, LiveManagedProcessesCountAsWork) {
  struct Managed final : ActiveWorkPort {
    std::atomic<std::int64_t> live = 0;
    concurrency::Async<std::int64_t> activeCount() override { co_return live.load(); }
  };
  await(model->setKeepsScreenUnlocked(false));
  auto managed = std::make_shared<Managed>();
  managed->live = 1;
  await(model->refreshCounters());
  EXPECT_FALSE(await(lifecycle->isPreventingSleep())) << "counted before the model had the processes";
  await(model->setManagedProcesses(managed));
  await(model->refreshCounters());
  EXPECT_EQ(state()->activeSessions, 0);
  EXPECT_TRUE(await(lifecycle->isPreventingSleep()));
  managed->live = 0;
  await(model->refreshCounters());
  EXPECT_FALSE(await(lifecycle->isPreventingSleep()));
}

// Live AI sessions keep this computer awake; the first event of a session and every end count again,
// the other events of a known session change nothing.
TEST_F(ModelFixture, AISessionsCountAsWorkWhenTheyStartAndEnd) {
  namespace AI = domain::AISessionStateCase;
  await(model->setKeepsScreenUnlocked(false));
  await(model->observeAISessions());
  const domain::AISessionID session(qv::Uuid::random());
  // The fake counts when it is asked, the snapshot changes when the model has the answer and the
  // sleep assertion follows it: each is waited for in its turn.
  const auto eventually = [](const auto& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return holds();
  };
  const auto awake = [&] { return await(lifecycle->isPreventingSleep()); };
  aiSessions->live = 1;
  aiSessions->announce(domain::AISessionEvent(session, AI::starting{}));
  EXPECT_TRUE(eventually([&] { return state()->liveAISessions == 1; }));
  EXPECT_TRUE(eventually(awake));
  EXPECT_EQ(aiSessions->counted, 1);
  aiSessions->announce(domain::AISessionEvent(session, AI::working{}));
  aiSessions->live = 0;
  aiSessions->announce(domain::AISessionEvent(session, AI::stopped{}));
  EXPECT_TRUE(eventually([&] { return state()->liveAISessions == 0; }));
  EXPECT_TRUE(eventually([&] { return !awake(); }));
  EXPECT_EQ(aiSessions->counted, 2) << "the working event counts nothing";
  await(model->stopObservingAISessions());
}

// A refused hand-off to a terminal is remembered until one succeeds.
TEST_F(ModelFixture, ARefusedHandOffIsShownUntilOneSucceeds) {
  const domain::AISessionID refused(qv::Uuid::random());
  {
    std::lock_guard lock(aiSessions->mutex);
    aiSessions->options = {{refused, "Tidy up", "Fake Tool", true, ai::TerminalHandoffObstacle::ambiguous}};
  }
  EXPECT_FALSE(await(model->continueInTerminal(refused)));
  EXPECT_EQ(state()->refusedTerminalHandoff, refused);
  const auto options = await(model->handoffOptions());
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].obstacle, ai::TerminalHandoffObstacle::ambiguous);
  aiSessions->handsOver = true;
  EXPECT_TRUE(await(model->continueInTerminal(domain::AISessionID(qv::Uuid::random()))));
  EXPECT_EQ(state()->refusedTerminalHandoff, std::nullopt);
}

TEST_F(ModelFixture, ClosingEveryTerminalIsNotedAndCounted) {
  terminals->live = 2;
  await(model->refreshCounters());
  await(model->closeAllTerminalSessions());
  EXPECT_EQ(terminals->closedAll, 1);
  EXPECT_EQ(notes(), std::vector<std::string>{"all terminal sessions were closed from this computer"});
  EXPECT_EQ(state()->activeSessions, 0);
}

TEST_F(ModelFixture, TheTerminalListFollowsSessionChangesAndOneSessionClosesFromTheMac) {
  contracts::TerminalSessionDTO session;
  session.id = Uuid::random();
  session.title = "Project";
  {
    std::lock_guard lock(terminals->mutex);
    terminals->listed = {session};
  }
  await(model->observeTerminalSessions());
  await(model->observeTerminalSessions());
  ASSERT_EQ(state()->terminalSessions.size(), 1U);
  EXPECT_EQ(state()->terminalSessions[0].title, "Project");
  {
    std::lock_guard lock(terminals->mutex);
    EXPECT_EQ(terminals->feeds.size(), 1U) << "one follower however often the list is shown";
  }

  // A change is followed by a fresh reading of the list.
  contracts::TerminalSessionDTO second = session;
  second.id = Uuid::random();
  {
    std::lock_guard lock(terminals->mutex);
    terminals->listed.push_back(second);
  }
  terminals->announce({second.id, {}});
  EXPECT_TRUE(eventually([this] { return state()->terminalSessions.size() == 2; }));

  await(model->closeTerminalSession(domain::TerminalSessionID{session.id}));
  EXPECT_EQ(notes(), std::vector<std::string>{"a terminal session was closed from this computer"});
  ASSERT_EQ(state()->terminalSessions.size(), 1U);
  EXPECT_EQ(state()->terminalSessions[0].id, second.id);
  await(model->closeTerminalSession(domain::TerminalSessionID{session.id}));
  EXPECT_EQ(notes().size(), 1U) << "an unknown session closes nothing and notes nothing";
}

TEST_F(ModelFixture, JournalsNameADeviceByTheOwnersNameElseItsOwn) {
  auto named = trustDevice("Anna's phone");
  ASSERT_TRUE(trust->rename(named.id, "Work phone"));
  auto plain = trustDevice("Tablet");
  auto naming = trustedDeviceNaming(trust, blocking);
  EXPECT_EQ(await(naming(named.id)), "Work phone");
  EXPECT_EQ(await(naming(plain.id)), "Tablet");
  EXPECT_EQ(await(naming(domain::DeviceID{"UNPAIRED"})), std::nullopt);
}

TEST_F(ModelFixture, RevocationNotesWhoEndedItAndRecordsTheMatchingEvent) {
  auto leaving = trustDevice("Leaving");
  auto removed = trustDevice("Removed");
  await(model->revoke(leaving.id, true));
  await(model->revoke(removed.id, false));

  EXPECT_EQ(notes()[1], "the device " + leaving.id.rawValue + " unpaired itself");
  EXPECT_EQ(notes()[0], "access for the device " + removed.id.rawValue + " was revoked");
  EXPECT_EQ(kinds(state()->securityEvents), (std::vector<Kind>{Kind::deviceLeft, Kind::deviceRevoked}));
  ASSERT_EQ(state()->pairedDevices.size(), 2u);
  for (const auto& device : state()->pairedDevices) EXPECT_TRUE(device.isRevoked);
}

TEST_F(ModelFixture, RevokingADelegateTellsEachLiveSessionOfItsDelegator) {
  auto issuer = trustDevice("Issuer");
  auto delegate = trustDevice("Delegate", issuer.id);
  auto bystander = trustDevice("Bystander");
  auto first = connect(issuer.id);
  auto second = connect(issuer.id);
  auto other = connect(bystander.id);

  await(model->revoke(delegate.id, false));

  const wire::WireCodec codec;
  for (const auto* live : {&first, &second}) {
    auto frames = live->channel->sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.messageType, wire::MessageType::delegationRevoked.rawValue);
    auto event = codec.decode<wire::DelegationRevokedEvent>(frames[0].payload.span());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->subject, delegate.id.rawValue);
  }
  EXPECT_TRUE(other.channel->sent().empty());

  // A device without a delegator sends nothing to anyone.
  await(model->revoke(bystander.id, false));
  EXPECT_EQ(first.channel->sent().size(), 1u);
}

TEST_F(ModelFixture, ARevocationThatCannotBeSavedIsNotedPrivatelyAndTheListsAreStillRead) {
  auto device = trustDevice("Phone");
  trustStorage->failSaves = true;
  LogCapture log;
  await(model->revoke(device.id, false));
  ASSERT_FALSE(notes().empty());
  EXPECT_TRUE(notes()[0].starts_with("the revocation was not saved \u2014 the device can return: ")) << notes()[0];
  EXPECT_EQ(state()->pairedDevices.size(), 1u);
  EXPECT_EQ(kinds(state()->securityEvents), std::vector<Kind>{Kind::deviceRevoked});
  bool privateLine = false;
  for (const auto& record : log.records()) privateLine = privateLine || record.message == "<private>";
  EXPECT_TRUE(privateLine);
}

TEST_F(ModelFixture, TheDeviceLimitIsClampedStoredAndHandedToTheAcceptor) {
  struct Case {
    std::int64_t requested;
    std::int64_t stored;
  };
  const Case cases[] = {{0, 1}, {-4, 1}, {1, 1}, {3, 3}, {5, 5}, {9, 5}, {INT64_MAX, INT64_MAX}, {INT64_MIN, 1}};
  for (const auto& c : cases) {
    await(model->setDeviceLimit(c.requested));
    EXPECT_EQ(settings->integer(SettingKey::deviceLimit), c.stored) << c.requested;
    EXPECT_EQ(await(acceptor->deviceLimit()), c.stored) << c.requested;
    EXPECT_EQ(state()->settings.deviceLimit, c.stored) << c.requested;
  }
}

TEST_F(ModelFixture, NoIdleTimeoutIsStoredAsZeroAndHandedOnAsUnlimited) {
  await(model->setTerminalIdleTimeout(std::nullopt));
  await(model->setTerminalIdleTimeout(std::chrono::duration<double>(90)));
  auto stored = settings->value(SettingKey::terminalIdleTimeout);
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::get<double>(*stored), 90.0);
  std::lock_guard lock(terminals->mutex);
  EXPECT_EQ(terminals->idleTimeouts, (std::vector<IdleTimeout>{std::nullopt, std::chrono::duration<double>(90)}));
}

TEST_F(ModelFixture, KeepingTheScreenUnlockedIsStoredAndHandedToTheLifecycle) {
  terminals->live = 1;
  await(model->refreshCounters());
  EXPECT_TRUE(await(lifecycle->isKeepingDisplayAwake()));
  await(model->setKeepsScreenUnlocked(false));
  EXPECT_EQ(settings->boolean(SettingKey::keepsScreenUnlocked), false);
  EXPECT_FALSE(await(lifecycle->isKeepingDisplayAwake()));
}

TEST_F(ModelFixture, TheLocationRequirementIsAuditedOnlyWhenItChanges) {
  await(model->setRequiresDeviceLocation(false));
  EXPECT_FALSE(settings->value(SettingKey::requiresDeviceLocation));
  EXPECT_TRUE(auditStorage->all().empty());

  await(model->setRequiresDeviceLocation(true));
  await(model->setRequiresDeviceLocation(true));
  EXPECT_EQ(settings->boolean(SettingKey::requiresDeviceLocation), true);
  EXPECT_EQ(kinds(state()->securityEvents), std::vector<Kind>{Kind::locationRequirementEnabled});
  EXPECT_TRUE(state()->settings.requiresDeviceLocation);
}

}  // namespace
}  // namespace qv::app
