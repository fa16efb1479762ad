// What the composition builds from the environment and the owner's stored settings.
#include <gtest/gtest.h>

#include <map>

#include "Velmoran/app/AgentComposition.h"
#include "TestComposition.h"
#include "Velmoran/app/RegistryTerminalSessions.h"
#include "support/QuicLoopback.h"
#include "support/TemporaryFolder.h"

namespace qv::app {
namespace {

struct Composing : ::testing::Test {
  test::TemporaryFolder home;
  testing::BackgroundContext background{2};
  std::map<std::string, std::string> environment;

  AgentComposition compose() { return composeForTest(background.executor(), environment); }
};

TEST_F(Composing, TheDataFolderIsTheUsersOrAPrivateTemporaryOneWithANote) {
  environment = {{"XDG_DATA_HOME", (home.path() / "data").string()}};
  auto regular = compose();
  EXPECT_EQ(regular.layout.root, home.path() / "data" / "Quorvantel Agent");
  EXPECT_FALSE(regular.storageFailure);
  EXPECT_EQ(regular.accessJournalLocation, regular.layout.root / "access" / "");

  environment = {{"XDG_RUNTIME_DIR", (home.path()).string()}};
  auto fallback = compose();
  EXPECT_EQ(fallback.storageFailure,
            "the data folder is unavailable: workspaces and the journal will not survive a restart");
  EXPECT_EQ(fallback.layout.root, home.path() / "Quorvantel Agent");
  EXPECT_EQ(fallback.diagnosticsLocation, fallback.layout.root / "diagnostics" / "");
}

TEST_F(Composing, StoredSwitchesSetTheJournalAndDiagnosticsModes) {
  environment = {{"XDG_DATA_HOME", (home.path() / "data").string()}};
  auto defaults = compose();
  EXPECT_TRUE(background.await(defaults.accessJournal->isEnabled()));
  EXPECT_FALSE(background.await(defaults.diagnostics->isDetailed()));
  EXPECT_EQ(background.await(defaults.acceptor->deviceLimit()), 1);

  defaults.settings->set(SettingKey::accessJournalEnabled, false);
  defaults.settings->set(SettingKey::diagnosticsDetailed, true);
  defaults.settings->set(SettingKey::deviceLimit, std::int64_t{12});
  // The settings file is read again by the next composition, as at the next start.
  auto stored = compose();
  EXPECT_FALSE(background.await(stored.accessJournal->isEnabled()));
  EXPECT_TRUE(background.await(stored.diagnostics->isDetailed()));
  EXPECT_EQ(background.await(stored.acceptor->deviceLimit()), 5) << "clamped to the largest limit";
}

TEST_F(Composing, TerminalLimitsFollowTheStoredScrollbackAndIdleTimeOutsAreWholeSeconds) {
  struct Row {
    std::int64_t storedMiB;
    std::int64_t scrollback;
    std::int64_t memory;
  };
  for (const Row& row : {Row{1, 2097152, 2097152}, Row{64, 67108864, 2097152}, Row{0, 67108864, 2097152}}) {
    const auto bytes = terminal::TerminalSessions::Limits::scrollbackBytesFor(row.storedMiB);
    const auto limits = terminalLimits(bytes, home.path() / "spill");
    EXPECT_EQ(limits.scrollbackBytes, row.scrollback);
    EXPECT_EQ(limits.scrollbackMemoryBytes, row.memory);
    EXPECT_EQ(limits.maxSessions, 8);
    EXPECT_EQ(limits.idleTimeout, std::chrono::seconds(86400)) << "the stored time-out is applied at start";
  }
  using Seconds = std::chrono::duration<double>;
  EXPECT_EQ(RegistryTerminalSessions::registryTimeout(std::nullopt), std::nullopt);
  EXPECT_EQ(RegistryTerminalSessions::registryTimeout(Seconds(0)), std::nullopt);
  EXPECT_EQ(RegistryTerminalSessions::registryTimeout(Seconds(-5)), std::nullopt);
  EXPECT_EQ(RegistryTerminalSessions::registryTimeout(Seconds(0.5)), std::chrono::seconds(1));
  EXPECT_EQ(RegistryTerminalSessions::registryTimeout(Seconds(900)), std::chrono::seconds(900));
}

}  // namespace
}  // namespace qv::app
