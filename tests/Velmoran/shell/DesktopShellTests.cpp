// The desktop shell over one front end: snapshots from the model's thread, the permissions window at
// launch until it was closed once and only when a check needs the owner, the pairing window in front when
// started to pair, one window of each kind, and the tray symbol.
#include <gtest/gtest.h>

#include <thread>

#include "Velmoran/shell/DesktopShell.h"
#include "Velmoran/shell/ShellTestSupport.h"

namespace qv::app {
namespace {

using testing::RecordingFrontEnd;
using testing::pump;

struct DesktopShellTest : ::testing::Test {
  void SetUp() override {
    testing::application();
    shell = std::make_unique<DesktopShell>(model, [this](bool closeSessions) { quits.push_back(closeSessions); },
                                           options);
  }
  // Every permission checked; the desktop folder cannot be read unless `allWork`.
  static AgentSnapshot permissionsRead(bool needsIntroduction, bool allWork = false) {
    AgentSnapshot snapshot;
    for (auto permission : {HostPermission::localNetwork, HostPermission::documents, HostPermission::desktop,
                            HostPermission::downloads, HostPermission::fullDiskAccess}) {
      const bool fails = permission == HostPermission::desktop && !allWork;
      snapshot.hostPermissions.statuses.emplace_back(
          permission, fails ? HostPermissionStatus::denied : HostPermissionStatus::granted);
    }
    snapshot.hostPermissions.needsIntroduction = needsIntroduction;
    return snapshot;
  }
  static bool shownAndInFront(QWidget* window) { return window && window->isVisible() && window->isActiveWindow(); }

  std::shared_ptr<RecordingFrontEnd> model = std::make_shared<RecordingFrontEnd>();
  ShellOptions options;
  std::unique_ptr<DesktopShell> shell;
  std::vector<bool> quits;
};

struct StartedToPairTest : DesktopShellTest {
  void SetUp() override {
    options.pairWhenReady = true;
    DesktopShellTest::SetUp();
  }
};

TEST_F(DesktopShellTest, SnapshotsFromTheModelsThreadReachThePanel) {
  shell->start();
  EXPECT_EQ(model->count("refreshHostPermissions"), 1) << "the start reads the permissions";
  EXPECT_EQ(shell->traySymbol(), "hourglass");
  std::thread([this] {
    for (std::uint16_t port = 1; port <= 50; ++port) {
      AgentSnapshot snapshot;
      snapshot.status = AgentStatusCase::ready{port};
      model->publish(snapshot);
    }
  }).join();
  pump();
  EXPECT_EQ(shell->menu()->findChild<SymbolLabel*>("status")->text()->text(), "Ready \u00b7 port 50") << "the newest";
  EXPECT_EQ(shell->traySymbol(), "desktopcomputer");
}

TEST_F(DesktopShellTest, ThePermissionsWindowOpensAtLaunchUntilItWasClosedOnce) {
  shell->start();
  pump();
  EXPECT_EQ(shell->permissionsWindow(), nullptr) << "not before the permissions are read";
  model->publish(permissionsRead(true));
  pump();
  auto* window = shell->permissionsWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());

  // Showing it again brings the same window up.
  shell->showPermissions();
  EXPECT_EQ(shell->permissionsWindow(), window);

  // The title bar's close button counts as "Done".
  window->close();
  pump();
  EXPECT_EQ(model->count("finishPermissionsIntroduction"), 1);
  EXPECT_EQ(shell->permissionsWindow(), nullptr);

  // Later snapshots do not open it again at this launch; the settings window can (its own tests show
  // how), and without the settings window's parts the menu's entry opens nothing.
  model->publish(permissionsRead(true));
  pump();
  EXPECT_EQ(shell->permissionsWindow(), nullptr);
  shell->showSettings();
  EXPECT_EQ(shell->settingsWindow(), nullptr);
  shell->showPermissions();
  ASSERT_NE(shell->permissionsWindow(), nullptr);
  testing::shownButton(shell->permissionsWindow(), "Done")->click();
  pump();
  EXPECT_EQ(model->count("finishPermissionsIntroduction"), 2);
}

TEST_F(DesktopShellTest, NoPermissionsWindowForAnIntroducedOwnerNorWhenEveryCheckWorks) {
  const std::pair<AgentSnapshot, const char*> cases[] = {{permissionsRead(false), "introduced"},
                                                         {permissionsRead(true, true), "nothing needs the owner"}};
  for (const auto& [snapshot, reason] : cases) {
    auto launch = std::make_shared<RecordingFrontEnd>();
    DesktopShell launched(launch, [](bool) {});
    launched.start();
    launch->publish(snapshot);
    pump();
    EXPECT_EQ(launched.permissionsWindow(), nullptr) << reason;
  }
}

TEST_F(StartedToPairTest, ThePairingWindowComesFirstAndThePermissionsWindowWaitsUntilItCloses) {
  shell->start();
  auto snapshot = permissionsRead(true);
  model->publish(snapshot);
  pump();
  EXPECT_EQ(shell->permissionsWindow(), nullptr) << "not before the pairing window it waits for";

  snapshot.status = AgentStatusCase::ready{4242};
  model->publish(snapshot);
  pump();
  ASSERT_NE(shell->pairingWindow(), nullptr);
  EXPECT_TRUE(shownAndInFront(shell->pairingWindow()));
  EXPECT_EQ(model->count("createInvitation"), 1);
  EXPECT_EQ(shell->permissionsWindow(), nullptr);

  snapshot.pairing.invitationCode = "quorvantel1:eyJ9";
  model->publish(snapshot);
  pump();
  EXPECT_NE(shell->pairingWindow()->qrCode(), nullptr);
  EXPECT_EQ(shell->permissionsWindow(), nullptr);

  shell->pairingWindow()->close();
  pump();
  ASSERT_NE(shell->permissionsWindow(), nullptr);
  EXPECT_TRUE(shell->permissionsWindow()->isVisible());
}

TEST_F(DesktopShellTest, ThePanelsPairingButtonOpensOneWindowThatFollowsTheModel) {
  shell->start();
  AgentSnapshot snapshot;
  snapshot.status = AgentStatusCase::ready{4242};
  model->publish(snapshot);
  pump();
  testing::shownButton(shell->menu(), "Pair\u2026")->click();
  auto* window = shell->pairingWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Pair a device");
  EXPECT_EQ(model->count("createInvitation"), 1);

  snapshot.pairing.invitationCode = "quorvantel1:eyJ9";
  model->publish(snapshot);
  pump();
  EXPECT_NE(window->qrCode(), nullptr);
  testing::shownButton(shell->menu(), "Show the code")->click();
  EXPECT_EQ(shell->pairingWindow(), window);
  EXPECT_EQ(model->count("createInvitation"), 1);

  testing::shownButton(shell->menu(), "Quit")->click();
  EXPECT_EQ(quits, std::vector<bool>{false});
}

}  // namespace
}  // namespace qv::app
