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
  // The control a permission shows now: "Check again", "progress" or "none".
  QString control(HostPermission permission) const {
    auto* stack = window->findChild<QStackedWidget*>(QString("control.%1").arg(static_cast<int>(permission)));
    if (!stack) return "missing";
    if (!stack->isVisibleTo(window.get())) return "none";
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

TEST_F(PermissionRowsTest, RowsShowWhatTheAgentChecksHereAndOfferACheckWhereOneHelps) {
  using enum HostPermission;
  using Status = HostPermissionStatus;
  EXPECT_EQ(window->windowTitle(), "Permissions on this computer");
  EXPECT_TRUE(showsLabel(window.get(), "Permissions on this computer"));
  show({{localNetwork, Status::unknown},
        {documents, Status::granted},
        {desktop, Status::unknown},
        {downloads, Status::denied},
        {fullDiskAccess, Status::granted}});
  EXPECT_EQ(state(localNetwork), "The discovery service does not answer");
  EXPECT_EQ(control(localNetwork), "Check again");
  EXPECT_EQ(state(documents), "Readable");
  EXPECT_EQ(control(documents), "none") << "nothing to press for a folder that can be read";
  EXPECT_EQ(state(desktop), "No such folder");
  EXPECT_EQ(control(desktop), "none");
  EXPECT_EQ(state(downloads), "Not readable");
  EXPECT_EQ(control(fullDiskAccess), "missing") << "no row for what has no meaning here";
  EXPECT_FALSE(showsLabel(window.get(), "Full Disk Access"));

  static_cast<QAbstractButton*>(window->findChild<QStackedWidget*>("control.0")->currentWidget())->click();
  static_cast<QAbstractButton*>(window->findChild<QStackedWidget*>("control.3")->currentWidget())->click();
  EXPECT_EQ(model->requested, (std::vector<HostPermission>{localNetwork, downloads}));

  show({{localNetwork, Status::unknown}}, localNetwork);
  EXPECT_EQ(control(localNetwork), "progress");
  EXPECT_EQ(state(documents), "Not checked yet") << "no status known reads as not checked";
}

TEST_F(PermissionRowsTest, TheLoginRowFollowsTheLoginItemAndTheSwitchWaitsForTheModel) {
  auto* toggle = window->findChild<QCheckBox*>("loginSwitch");
  show({}, std::nullopt, StartAtLoginState::unavailable);
  EXPECT_TRUE(showsLabel(window.get(), "Open at login"));
  EXPECT_FALSE(toggle->isVisibleTo(window.get()));
  EXPECT_FALSE(window->findChild<QWidget*>("loginApproval")->isVisibleTo(window.get()));

  show({}, std::nullopt, StartAtLoginState::requiresApproval);
  EXPECT_TRUE(window->findChild<QWidget*>("loginApproval")->isVisibleTo(window.get()));
  EXPECT_EQ(window->findChild<SymbolLabel*>("loginApproval")->text()->text(),
            "Needs your approval in the desktop's settings");
  EXPECT_FALSE(toggle->isVisibleTo(window.get())) << "no settings page here to open";

  show({}, std::nullopt, StartAtLoginState::disabled);
  ASSERT_TRUE(toggle->isVisibleTo(window.get()));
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
