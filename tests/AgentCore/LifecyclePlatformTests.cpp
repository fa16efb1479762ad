// The lifecycle's system adapters against a private D-Bus bus with a stand-in logind, and the autostart
// entry in a private folder.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "AgentCore/AgentLifecyclePlatform.h"
#include "AgentCore/FakeLogind.h"
#include "support/Harness.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

using concurrency::testing::drain;
using concurrency::testing::runToEnd;
using concurrency::testing::start;
using testing::eventually;
using testing::FakeLogind;
using testing::PrivateBus;

struct LogindFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    logind.emplace(bus.address());
    ASSERT_TRUE(logind->isReady());
    client = platform::LogindClient::connect(bus.address());
    ASSERT_TRUE(client);
  }
  // Everything the client was asked before this call has reached the bus.
  void settle() {
    std::atomic<bool> done{false};
    client->afterPendingWork([&done] { done = true; });
    ASSERT_TRUE(eventually(context, [&done] { return done.load(); }));
  }

  bool released(const FakeLogind::Inhibitor& inhibitor) {
    return eventually(context, [&inhibitor] { return !FakeLogind::isHeld(inhibitor); });
  }

  asio::io_context context;
  PrivateBus bus;
  std::optional<FakeLogind> logind;
  std::shared_ptr<platform::LogindClient> client;
};

TEST(LogindClient, ABusWithoutLogindGivesNoClient) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  EXPECT_FALSE(platform::LogindClient::connect(bus.address()));
  EXPECT_FALSE(platform::LogindClient::connect("unix:path=/nonexistent/bus"));
}

TEST_F(LogindFixture, WakefulnessHoldsOneIdleLockAtATime) {
  auto prevention = LogindSleepPrevention::make(context.get_executor(), client);
  runToEnd(context, prevention->prevent("Remote development sessions are open", WakefulnessScope::system));
  auto first = logind->inhibitors();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].what, "idle");
  EXPECT_EQ(first[0].who, "Quorvantel Agent");
  EXPECT_EQ(first[0].why, "Remote development sessions are open");
  EXPECT_EQ(first[0].mode, "block");
  EXPECT_TRUE(FakeLogind::isHeld(first[0]));

  runToEnd(context, prevention->prevent("another reason", WakefulnessScope::system));
  EXPECT_EQ(logind->inhibitors().size(), 1u);

  runToEnd(context, prevention->prevent("The remote development agent is accepting connections",
                                        WakefulnessScope::systemAndDisplay));
  auto second = logind->inhibitors();
  ASSERT_EQ(second.size(), 2u);
  // The bus may still hold its own copy of a descriptor for a moment after the answer was delivered.
  EXPECT_TRUE(released(second[0]));
  EXPECT_TRUE(FakeLogind::isHeld(second[1]));
  EXPECT_EQ(runToEnd(context, prevention->heldScope()), WakefulnessScope::systemAndDisplay);

  runToEnd(context, prevention->allow());
  EXPECT_TRUE(released(logind->inhibitors()[1]));
  EXPECT_EQ(runToEnd(context, prevention->heldScope()), std::nullopt);
}

TEST_F(LogindFixture, ASleepWaitsForItsPermitAndTheLockComesBackAfterTheWake) {
  auto monitor = LogindSleepMonitor::make(client);
  auto permits = monitor->sleepPermits();
  ASSERT_TRUE(eventually(context, [&] { return monitor->isHoldingSleep(); }));
  settle();
  auto taken = logind->inhibitors();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].what, "sleep");
  EXPECT_EQ(taken[0].mode, "delay");

  logind->emitPrepareForSleep(true);
  auto permit = start(context, permits.next());
  ASSERT_TRUE(eventually(context, [&] { return permit->done(); }));
  ASSERT_TRUE(permit->value());
  // Until the permit is granted the sleep stays delayed.
  EXPECT_TRUE(FakeLogind::isHeld(logind->inhibitors()[0]));
  permit->value()->grant();
  EXPECT_TRUE(released(logind->inhibitors()[0]));

  logind->emitPrepareForSleep(false);
  ASSERT_TRUE(eventually(context, [&] { return logind->inhibitors().size() == 2; }));
  ASSERT_TRUE(eventually(context, [&] { return monitor->isHoldingSleep(); }));
  EXPECT_TRUE(FakeLogind::isHeld(logind->inhibitors()[1]));

  // Dropping the stream releases the lock.
  { auto ended = std::move(permits); }
  EXPECT_FALSE(monitor->isHoldingSleep());
  EXPECT_TRUE(released(logind->inhibitors()[1]));
}

TEST_F(LogindFixture, OnlyTheEndOfASleepIsAWake) {
  LogindWakeMonitor monitor(client);
  auto wakes = monitor.wakes();
  settle();
  EXPECT_TRUE(monitor.isFullyAwake());
  logind->emitPrepareForSleep(true);
  ASSERT_TRUE(eventually(context, [&] { return !monitor.isFullyAwake(); }));
  logind->emitPrepareForSleep(false);
  auto wake = start(context, wakes.next());
  ASSERT_TRUE(eventually(context, [&] { return wake->done(); }));
  EXPECT_TRUE(wake->value());
  // Counted awake by the time the follower hears of the wake.
  EXPECT_TRUE(monitor.isFullyAwake());
  auto none = start(context, wakes.next());
  context.restart();
  context.run_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(none->done());
}

TEST(LifecyclePlatform, WithoutLogindTheAdaptersDoNothing) {
  asio::io_context context;
  auto prevention = LogindSleepPrevention::make(context.get_executor(), nullptr);
  runToEnd(context, prevention->prevent("reason", WakefulnessScope::system));
  EXPECT_EQ(runToEnd(context, prevention->heldScope()), WakefulnessScope::system);
  runToEnd(context, prevention->allow());
  auto monitor = LogindSleepMonitor::make(nullptr);
  auto permits = monitor->sleepPermits();
  auto pending = start(context, permits.next());
  drain(context);
  EXPECT_FALSE(pending->done());
  EXPECT_FALSE(monitor->isHoldingSleep());
  auto screens = LogindScreenMonitor().screenSleepChanges();
  EXPECT_EQ(runToEnd(context, screens.next()), std::nullopt);
  EXPECT_TRUE(LogindWakeMonitor(nullptr).isFullyAwake());
}

TEST(XdgAutostart, EntriesAreWrittenReadAndRemoved) {
  test::TemporaryFolder config;
  platform::XdgAutostart autostart(config.path() / "autostart", std::filesystem::path("/opt/Quorvantel Agent/agent"));
  EXPECT_FALSE(autostart.isEnabled());
  ASSERT_FALSE(autostart.setEnabled(true));
  EXPECT_TRUE(autostart.isEnabled());
  auto text = platform::posix::readWholeFile(autostart.entry());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Exec=\"/opt/Quorvantel Agent/agent\"\n"), std::string::npos);
  ASSERT_FALSE(autostart.setEnabled(false));
  EXPECT_FALSE(autostart.isEnabled());
  EXPECT_FALSE(autostart.setEnabled(false));

  std::filesystem::create_directories(config.path() / "autostart");
  platform::writeFileAtomically(autostart.entry(), std::string_view("[Desktop Entry]\nHidden=true\n"));
  EXPECT_FALSE(autostart.isEnabled());
}

TEST(XdgAutostart, ExecutablePathsAreQuotedForTheEntryFormat) {
  EXPECT_NE(platform::XdgAutostart::entryText("/a/b$c\"d\\e%f").find("Exec=\"/a/b\\\\$c\\\\\"d\\\\\\\\e%%f\"\n"),
            std::string::npos);
}

TEST(LoginItemAutostart, StatesFollowTheEntry) {
  asio::io_context context;
  auto blocking = concurrency::BlockingIOExecutor::make(context.get_executor(), "quorvantel.test-autostart", 1);
  test::TemporaryFolder config;
  LoginItemAutostart item(platform::XdgAutostart(config.path(), std::filesystem::path("/usr/bin/agent")), blocking);
  EXPECT_EQ(runToEnd(context, item.currentState()), AutostartState(AutostartStateCase::disabled{}));
  ASSERT_TRUE(runToEnd(context, item.setEnabled(true)));
  EXPECT_EQ(runToEnd(context, item.currentState()), AutostartState(AutostartStateCase::enabled{}));

  LoginItemAutostart homeless(std::nullopt, blocking);
  EXPECT_TRUE(std::holds_alternative<AutostartStateCase::unavailable>(runToEnd(context, homeless.currentState())));
  EXPECT_FALSE(runToEnd(context, homeless.setEnabled(true)));
}

}  // namespace
}  // namespace qv::agent
