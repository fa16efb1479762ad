// The permission rows drawn from snapshots and what their controls start; the window's closing and its
// single instance are the desktop shell's and tested with it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QProgressBar>
#include <QStackedWidget>

#include "Velmoran/shell/PermissionsWindow.h"
#include "Velmoran/shell/ShellTestSupport.h"

namespace qv::app {
namespace {

using testing::RecordingFrontEnd;
using testing::showsLabel;

struct PermissionRowsTest : ::testing::Test {
  void SetUp() override {
    testing::application();
    window = std::make_unique<PermissionsWindow>(model);
  }
  void show(std::vector<std::pair<HostPermission, HostPermissionStatus>> statuses,
            std::optional<HostPermission> requesting = std::nullopt,
            StartAtLoginState login = StartAtLoginState::disabled) {
    AgentSnapshot snapshot;
    snapshot.hostPermissions.statuses = std::move(statuses);
    snapshot.hostPermissions.requesting = requesting;
    snapshot.startAtLogin.state = login;
    window->render(snapshot);
  }
  // The control a permission shows now: "Allow…", "Open System Settings" or "progress".
  QString control(HostPermission permission) const {
    auto* stack = window->findChild<QStackedWidget*>(QString("control.%1").arg(static_cast<int>(permission)));
    if (!stack) return "missing";
    if (qobject_cast<QProgressBar*>(stack->currentWidget())) return "progress";
    return static_cast<QAbstractButton*>(stack->currentWidget())->text();
  }
  QString state(HostPermission permission) const {
    auto* label = window->findChild<SymbolLabel*>(QString("state.%1").arg(static_cast<int>(permission)));
    return label ? label->text()->text() : "missing";
  }

  std::shared_ptr<RecordingFrontEnd> model = std::make_shared<RecordingFrontEnd>();
  std::unique_ptr<PermissionsWindow> window;
};

TEST_F(PermissionRowsTest, EachPermissionShowsItsStateAndOneControl) {
  using enum HostPermission;
  using Status = HostPermissionStatus;
  EXPECT_EQ(window->windowTitle(), "macOS permissions");
  show({{localNetwork, Status::notAsked},
        {documents, Status::granted},
        {desktop, Status::unknown},
        {downloads, Status::denied},
        {fullDiskAccess, Status::notAsked}});
  EXPECT_EQ(control(localNetwork), "Allow\u2026");
  EXPECT_EQ(state(localNetwork), "Not asked yet");
  EXPECT_EQ(control(documents), "Open System Settings") << "also when allowed";
  EXPECT_EQ(state(documents), "Allowed");
  EXPECT_EQ(state(desktop), "Asked \u2014 the answer shows in System Settings");
  EXPECT_EQ(window->findChild<SymbolLabel*>("state.2")->symbol(), "questionmark.circle");
  EXPECT_EQ(state(downloads), "Not allowed");
  EXPECT_EQ(control(fullDiskAccess), "Open System Settings") << "never asked for with a prompt";
  EXPECT_TRUE(showsLabel(window.get(), "Optional"));

  static_cast<QAbstractButton*>(window->findChild<QStackedWidget*>("control.0")->currentWidget())->click();
  static_cast<QAbstractButton*>(window->findChild<QStackedWidget*>("control.4")->currentWidget())->click();
  EXPECT_EQ(model->requested, std::vector<HostPermission>{localNetwork});
  EXPECT_EQ(model->settingsOpened, std::vector<HostPermission>{fullDiskAccess});

  show({{localNetwork, Status::notAsked}}, fullDiskAccess);
  EXPECT_EQ(control(fullDiskAccess), "progress");
  EXPECT_EQ(control(documents), "Allow\u2026") << "no status known reads as never asked";
}

TEST_F(PermissionRowsTest, TheLoginRowFollowsTheLoginItemAndTheSwitchWaitsForTheModel) {
  show({}, std::nullopt, StartAtLoginState::unavailable);
  EXPECT_TRUE(showsLabel(window.get(), "Open at login"));
  EXPECT_FALSE(window->findChild<QWidget*>("loginControl")->isVisibleTo(window.get()));
  EXPECT_FALSE(window->findChild<QWidget*>("loginApproval")->isVisibleTo(window.get()));

  show({}, std::nullopt, StartAtLoginState::requiresApproval);
  EXPECT_TRUE(window->findChild<QWidget*>("loginApproval")->isVisibleTo(window.get()));
  EXPECT_EQ(window->findChild<SymbolLabel*>("loginApproval")->text()->text(),
            "Needs your approval in System Settings \u2192 Login Items");
  auto* stack = window->findChild<QStackedWidget*>("loginControl");
  EXPECT_EQ(static_cast<QAbstractButton*>(stack->currentWidget())->text(), "Open System Settings");

  show({}, std::nullopt, StartAtLoginState::disabled);
  auto* toggle = window->findChild<QCheckBox*>("loginSwitch");
  ASSERT_EQ(stack->currentWidget(), toggle);
  EXPECT_FALSE(toggle->isChecked());
  toggle->click();
  EXPECT_EQ(model->startAtLoginRequests, std::vector<bool>{true});
  EXPECT_FALSE(toggle->isChecked()) << "the old state until the model stored the new one";
  show({}, std::nullopt, StartAtLoginState::enabled);
  EXPECT_TRUE(toggle->isChecked());
  toggle->click();
  EXPECT_EQ(model->startAtLoginRequests, (std::vector<bool>{true, false}));
}

TEST_F(PermissionRowsTest, ComingOnScreenReadsThePermissionsAndTheLoginItemAgain) {
  EXPECT_EQ(model->count("refreshHostPermissions"), 0);
  window->show();
  EXPECT_EQ(model->count("refreshHostPermissions"), 1);
  EXPECT_EQ(model->count("refreshStartAtLogin"), 1);
  window->hide();
  window->show();
  EXPECT_EQ(model->count("refreshHostPermissions"), 2);
}

}  // namespace
}  // namespace qv::app
