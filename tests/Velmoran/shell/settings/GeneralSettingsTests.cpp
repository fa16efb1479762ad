// The General section over the composed agent: the device limit as stored and chosen, start at login in
// each of its states, the screen and service captions, no publisher group without a publisher; and the
// update group in every state and failure, with the install decision.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <limits>

#include "AgentCore/liveops/AgentLiveOps.h"
#include "Velmoran/model/AgentSettings.h"
#include "Velmoran/shell/settings/ComposedSettings.h"
#include "Velmoran/shell/settings/GeneralSettingsView.h"
#include "platform/settings/SettingsStore.h"

namespace qv::app {
namespace {

namespace State = agent::UpdateStateCase;
namespace Failure = agent::UpdateFailureCase;
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

struct GeneralSection : testing::ComposedSettings {
  GeneralSettingsView* general() { return window->sectionAs<GeneralSettingsView>(SettingsTab::general); }
  QString text(const char* name) { return general()->findChild<QLabel*>(name)->text(); }
  QComboBox* limit() { return general()->findChild<QComboBox*>("deviceLimit"); }
};

TEST_F(GeneralSection, TheDeviceLimitShowsAsStoredAndTheChoiceIsStoredAndApplied) {
  start();
  EXPECT_EQ(limit()->currentText(), "one device") << "nothing stored";
  EXPECT_TRUE(text("deviceLimitCaption").startsWith("A second device is refused"));
  const std::pair<std::int64_t, const char*> stored[] = {{0, "one device"}, {7, "five devices"}, {noLimit, "no limit"}};
  for (const auto& [value, shown] : stored) {
    composition().settings->set(SettingKey::deviceLimit, value);
    await(model->setDeviceLimit(AgentSettings(composition().settings).deviceLimit()));
    ASSERT_TRUE(shows([&] { return limit()->currentText() == shown; })) << value;
  }
  EXPECT_TRUE(text("deviceLimitCaption").startsWith("Any number of paired devices can connect."));

  limit()->setCurrentIndex(1);
  limit()->activated(1);
  EXPECT_EQ(AgentSettings(composition().settings).deviceLimit(), 2) << "stored at once";
  EXPECT_EQ(text("deviceLimitCaption"),
            "two devices work with this computer at once \u2014 a phone and a tablet, say. The next one is refused.");
}

TEST_F(GeneralSection, StartAtLoginInEachStateAndTheCaptions) {
  start();
  auto* login = general()->findChild<QCheckBox*>("startAtLogin");
  struct Case {
    StartAtLoginState state;
    bool on;
    bool enabled;
    QString caption;
  };
  const Case cases[] = {
      {StartAtLoginState::enabled, true, true, ""},
      {StartAtLoginState::disabled, false, true, ""},
      {StartAtLoginState::requiresApproval, false, false,
       "Starting at login needs your approval in the desktop's settings. Allow the agent's autostart entry there."},
      {StartAtLoginState::unavailable, false, false, "Starting at login is unavailable: the agent's executable cannot be found."},
  };
  for (const auto& each : cases) {
    auto snapshot = *model->snapshot();
    snapshot.startAtLogin.state = each.state;
    snapshot.startAtLogin.reason = "the agent's executable cannot be found";
    general()->render(snapshot);
    EXPECT_EQ(login->isChecked(), each.on);
    EXPECT_EQ(login->isEnabled(), each.enabled);
    auto* caption = general()->findChild<QLabel*>("startAtLoginCaption");
    EXPECT_EQ(caption->isVisibleTo(general()), !each.caption.isEmpty());
    if (!each.caption.isEmpty()) {
      EXPECT_EQ(caption->text(), each.caption);
    }
  }

  auto snapshot = *model->snapshot();
  EXPECT_TRUE(snapshot.settings.keepsScreenUnlocked) << "nothing stored";
  general()->render(snapshot);
  EXPECT_TRUE(general()->findChild<QCheckBox*>("keepsScreenUnlocked")->isChecked());
  EXPECT_TRUE(text("screenCaption").startsWith("While the agent runs it asks this computer not to go idle"));
  snapshot.activeSessions = 0;
  general()->render(snapshot);
  EXPECT_EQ(text("serviceCaption"), "With no active sessions this computer sleeps as usual.");
  snapshot.activeSessions = 1;
  general()->render(snapshot);
  EXPECT_EQ(text("serviceCaption"), "While sessions are active, this computer does not sleep.");
  EXPECT_TRUE(text("serviceState").startsWith("Ready"));
  // The group is there exactly when the contour names a publisher.
  EXPECT_EQ(general()->findChild<QGroupBox*>("publisherGroup")->isVisibleTo(general()),
            composition().liveOps && composition().liveOps->canContactPublisher());
}

agent::AvailableUpdate offered() {
  agent::AvailableUpdate update;
  update.version = manifest::ProductVersion{0, 3, 1};
  update.notes = domain::Url::parse("https://example.org/notes");
  return update;
}

TEST_F(GeneralSection, TheUpdateGroupInEveryStateAndFailure) {
  start();
  auto* update = general()->updateSection();
  auto shown = [&](const char* name) { return update->findChild<QWidget*>(name)->isVisibleTo(update); };
  auto button = [&](const QString& text) { return testing::withText<QAbstractButton>(update, text).front(); };
  const agent::ReadyUpdate ready{offered(), "/versions/0.3.1"};
  struct Case {
    agent::UpdateState state;
    QString status;
    bool install;
    bool restart;
    bool notes;
  };
  const Case cases[] = {
      {State::unknown{}, "The publisher has not been asked yet", false, false, false},
      {State::upToDate{}, "This is the latest version", false, false, false},
      {State::available{offered()}, "Version 0.3.1 is available", false, false, true},
      {State::downloading{offered()}, "Downloading version 0.3.1\u2026", false, false, true},
      {State::ready{ready}, "Version 0.3.1 is ready to install", true, false, true},
      {State::installing{ready}, "Installing version 0.3.1\u2026", false, false, true},
      {State::installed{offered()}, "Version 0.3.1 is installed \u2014 restart the agent", false, true, true},
      {State::failed{offered(), Failure::digestMismatch{}}, "The update did not go through", false, false, false},
  };
  for (const auto& each : cases) {
    update->render(AgentUpdateStatus{each.state, false, 0, false});
    EXPECT_EQ(update->findChild<QLabel*>("updateStatus")->text(), each.status);
    EXPECT_EQ(button("Install\u2026")->isVisibleTo(update), each.install) << each.status.toStdString();
    EXPECT_EQ(button("Restart the agent now")->isVisibleTo(update), each.restart) << each.status.toStdString();
    EXPECT_EQ(button("What has changed")->isVisibleTo(update), each.notes) << each.status.toStdString();
    EXPECT_EQ(shown("updateFailure"), is<State::failed>(each.state));
  }
  const std::pair<agent::UpdateFailure, QString> failures[] = {
      {Failure::sessionsActive{2}, "Open sessions: 2. The install waits for you"},
      {Failure::differentVersion{std::nullopt, {0, 3, 1}}, "The archive holds version ? instead of 0.3.1. The update is not installed."},
      {Failure::nothingToRollBackTo{}, "There is no previous version on the disk"},
      {Failure::tooLarge{536870912}, "The publisher's server sent more than 536.9 MB. The download is stopped."},
  };
  for (const auto& [failure, text] : failures) {
    update->render(AgentUpdateStatus{State::failed{std::nullopt, failure}, false, 0, false});
    EXPECT_EQ(update->findChild<QLabel*>("updateFailure")->text(), text);
  }
  // Working: every action is disabled; a previous version adds the roll back.
  update->render(AgentUpdateStatus{State::ready{ready}, true, 2, true});
  EXPECT_FALSE(button("Check now")->isEnabled());
  EXPECT_FALSE(button("Install\u2026")->isEnabled());
  EXPECT_TRUE(button("Roll back to the previous version")->isVisibleTo(update));
  EXPECT_EQ(update->findChild<QLabel*>("sessionsAtRisk")->text(), "Sessions that will end: 2");
  // The running build of a build tree is unknown.
  if (!parts.updates->version()) {
    EXPECT_EQ(update->findChild<QLabel*>("installedVersion")->text(), "unknown");
  }
}

}  // namespace
}  // namespace qv::app
