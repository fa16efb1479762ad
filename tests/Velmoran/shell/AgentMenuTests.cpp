// The tray panel drawn from snapshots, and what its buttons start.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>

#include "Velmoran/shell/AgentMenu.h"
#include "Velmoran/shell/ShellTestSupport.h"

namespace qv::app {
namespace {

using testing::RecordingFrontEnd;
using testing::showsLabel;
using testing::shownButton;

struct AgentMenuTest : ::testing::Test {
  void SetUp() override {
    testing::application();
    MenuActions actions;
    actions.openPairing = [this] { ++pairingOpened; };
    actions.openSettings = [this] { ++settingsOpened; };
    actions.quit = [this](bool closeSessions) { quits.push_back(closeSessions); };
    actions.confirmCloseSessions = [this](QWidget*) {
      ++asked;
      return answer;
    };
    menu = std::make_unique<AgentMenu>(model, actions);
  }
  QString textOf(const char* name) const {
    auto* label = menu->findChild<SymbolLabel*>(name);
    return label ? label->text()->text() : QString();
  }
  bool shown(const char* name) const {
    auto* widget = menu->findChild<QWidget*>(name);
    return widget && widget->isVisibleTo(menu.get());
  }

  std::shared_ptr<RecordingFrontEnd> model = std::make_shared<RecordingFrontEnd>();
  std::unique_ptr<AgentMenu> menu;
  int pairingOpened = 0;
  int settingsOpened = 0;
  int asked = 0;
  bool answer = false;
  std::vector<bool> quits;
};

TEST_F(AgentMenuTest, HeaderFollowsStatusDevicesAndWarnings) {
  AgentSnapshot snapshot;
  menu->render(snapshot);
  EXPECT_EQ(textOf("status"), "Starting\u2026");
  EXPECT_EQ(menu->findChild<SymbolLabel*>("status")->symbol(), "hourglass");
  EXPECT_TRUE(showsLabel(menu.get(), "No devices connected"));
  EXPECT_FALSE(shown("deviceCount")) << "no session count without a device";
  EXPECT_TRUE(shown("softwareKey"));
  EXPECT_EQ(textOf("softwareKey"), "The key is stored in software");
  EXPECT_FALSE(shown("storageFailure"));

  snapshot.status = AgentStatusCase::ready{4242};
  snapshot.connectedClients = 2;
  snapshot.activeSessions = 3;
  snapshot.storageFailure = "the data folder is not usable";
  menu->render(snapshot);
  EXPECT_EQ(textOf("status"), "Ready \u00b7 port 4242");
  EXPECT_EQ(menu->findChild<SymbolLabel*>("status")->symbol(), "laptopcomputer.and.iphone");
  EXPECT_FALSE(showsLabel(menu.get(), "No devices connected"));
  EXPECT_EQ(textOf("deviceCount"), "2 devices \u00b7 3 sessions");
  EXPECT_TRUE(shown("storageFailure"));
  EXPECT_EQ(textOf("storageFailure"), "the data folder is not usable");

  snapshot.isHardwareBacked = true;
  snapshot.storageFailure.reset();
  snapshot.status = AgentStatusCase::failed{"no listener"};
  menu->render(snapshot);
  EXPECT_FALSE(shown("softwareKey"));
  EXPECT_FALSE(shown("storageFailure"));
  EXPECT_EQ(textOf("status"), "Error: no listener");
}

TEST_F(AgentMenuTest, RecentEventsShowTheFiveNewestOrNothingYet) {
  AgentSnapshot snapshot;
  menu->render(snapshot);
  EXPECT_TRUE(showsLabel(menu.get(), "Nothing yet"));

  for (int index = 7; index >= 1; --index) snapshot.recentEvents.push_back("12:0" + std::to_string(index) + "  event " + std::to_string(index));
  menu->render(snapshot);
  EXPECT_FALSE(showsLabel(menu.get(), "Nothing yet"));
  for (int index = 7; index >= 3; --index) {
    EXPECT_TRUE(showsLabel(menu.get(), QString("12:0%1  event %1").arg(index))) << index;
  }
  EXPECT_FALSE(showsLabel(menu.get(), "12:02  event 2"));
  EXPECT_EQ(menu->findChild<QLabel*>("event0")->text(), "12:07  event 7") << "newest first";
}

TEST_F(AgentMenuTest, PairButtonMakesACodeOnlyWhenNoneIsOut) {
  AgentSnapshot snapshot;
  snapshot.status = AgentStatusCase::ready{4242};
  menu->render(snapshot);
  EXPECT_TRUE(showsLabel(menu.get(), "The code is made on demand and works once"));
  shownButton(menu.get(), "Pair\u2026")->click();
  EXPECT_EQ(pairingOpened, 1);
  EXPECT_EQ(model->count("createInvitation"), 1);

  snapshot.pairing.invitationCode = "quorvantel1:abc";
  menu->render(snapshot);
  EXPECT_TRUE(showsLabel(menu.get(), "The code is shown in the pairing window"));
  shownButton(menu.get(), "Show the code")->click();
  EXPECT_EQ(pairingOpened, 2);
  EXPECT_EQ(model->count("createInvitation"), 1) << "the open code is only shown";

  snapshot.pairing.step = PairingStep::failed;
  snapshot.pairing.failure = "rejectedByUser";
  menu->render(snapshot);
  EXPECT_TRUE(showsLabel(menu.get(), "Pairing was cancelled."));
}

TEST_F(AgentMenuTest, QuitAndCloseSessionsAsksFirstAndCancelChangesNothing) {
  answer = false;
  shownButton(menu.get(), "Quit and close sessions")->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(quits.empty());

  answer = true;
  shownButton(menu.get(), "Quit and close sessions")->click();
  EXPECT_EQ(quits, std::vector<bool>{true});

  shownButton(menu.get(), "Quit")->click();
  EXPECT_EQ(asked, 2) << "plain Quit does not ask";
  EXPECT_EQ(quits, (std::vector<bool>{true, false}));

  shownButton(menu.get(), "Settings\u2026")->click();
  EXPECT_EQ(settingsOpened, 1);
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

// The alert itself: its texts, and only its destructive button agrees.
TEST(QuitAlert, OnlyTheDestructiveButtonAgrees) {
  testing::application();
  for (const auto& [button, agrees] : {std::pair{"Cancel", false}, std::pair{"Quit and close sessions", true}}) {
    QString message;
    QString informative;
    QTimer::singleShot(0, [&message, &informative, button = QString(button)] {
      auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(alert, nullptr);
      message = alert->text();
      informative = alert->informativeText();
      for (auto* candidate : alert->buttons()) {
        if (candidate->text() == button) candidate->click();
      }
    });
    EXPECT_EQ(AgentMenu::askToCloseSessions(nullptr), agrees) << button;
    EXPECT_EQ(message, "Quit and close all sessions?");
    EXPECT_EQ(informative,
              "Programs in terminal sessions end, as when a terminal window is closed. Plain Quit keeps them running "
              "until the agent is back.");
  }
}

}  // namespace
}  // namespace qv::app
