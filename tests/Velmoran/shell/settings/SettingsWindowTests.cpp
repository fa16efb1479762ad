// The settings window as a whole: its nine tabs in order, its size, the section it opens on, and the
// words of every section, none of which names another platform; a device's own words are shown as typed.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <regex>
#include <set>

#include "SecurityKit/TrustStore.h"
#include "Velmoran/shell/settings/ComposedSettings.h"
#include "Velmoran/shell/settings/DevicesSettingsView.h"
#include "Velmoran/shell/settings/SecuritySettingsView.h"

namespace qv::app {
namespace {

using testing::ComposedSettings;

TEST(SettingsTabs, RawValuesAreExactAndTheOrderIsTheTabsOrder) {
  EXPECT_EQ(qv::fromRaw<SettingsTab>("aiTools"), SettingsTab::aiTools);
  for (const char* other : {"AITools", "General", ""}) EXPECT_EQ(qv::fromRaw<SettingsTab>(other), std::nullopt) << other;
  EXPECT_EQ(qv::allCases<SettingsTab>().size(), 9u);
  EXPECT_EQ(static_cast<int>(SettingsTab::aiTools), 3);
  EXPECT_EQ(qv::allCases<SettingsTab>().back(), SettingsTab::diagnostics);
}

struct SettingsWindowTest : ComposedSettings {};

TEST_F(SettingsWindowTest, NineTabsOpeningOnGeneralAtTheirSize) {
  start();
  auto* tabs = window->tabs();
  ASSERT_EQ(tabs->count(), 9);
  const char* titles[] = {"General", "Workspaces", "Sessions", "AI tools", "Devices",
                          "Servers", "Security",   "Journal",  "Diagnostics"};
  for (int index = 0; index < 9; ++index) EXPECT_EQ(tabs->tabText(index), titles[index]);
  EXPECT_EQ(window->tab(), SettingsTab::general);
  EXPECT_GE(window->minimumWidth(), 820);
  EXPECT_GE(window->minimumHeight(), 480);
  EXPECT_EQ(window->size(), QSize(820, 560));
  window->resize(600, 300);
  EXPECT_GE(window->width(), 820) << "never narrower";
  EXPECT_GE(window->height(), 480) << "never lower";
  window->resize(820, 2000);
  EXPECT_EQ(window->height(), 2000) << "no upper bound";

  // The Security section's button leads to the permissions window.
  auto* security = open<SecuritySettingsView>(SettingsTab::security);
  testing::shownButton(security, "Open permissions window\u2026")->click();
  EXPECT_EQ(permissionsOpened, 1);
}

TEST_F(SettingsWindowTest, NoSectionsTextNamesAnotherPlatform) {
  start();
  const std::regex foreign(R"(\b(macOS|Mac|Finder|System Settings|keychain|Keychain|iPhone|Secure Enclave)\b)");
  std::set<std::string> texts;
  for (auto tab : qv::allCases<SettingsTab>()) {
    window->showTab(tab);
    testing::pump();
    for (auto* widget : window->findChildren<QWidget*>()) {
      auto add = [&texts](const QString& text) {
        if (!text.isEmpty()) texts.insert(text.toStdString());
      };
      add(widget->toolTip());
      add(widget->accessibleName());
      if (auto* label = qobject_cast<QLabel*>(widget)) add(label->text());
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(button->text());
      if (auto* group = qobject_cast<QGroupBox*>(widget)) add(group->title());
      if (auto* field = qobject_cast<QLineEdit*>(widget)) add(field->placeholderText());
    }
  }
  EXPECT_GT(texts.size(), 120u) << "the walk reached every section";
  std::vector<std::string> found;
  for (const auto& text : texts)
    if (std::regex_search(text, foreign)) found.push_back(text);
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST_F(SettingsWindowTest, ADeviceNameWithMarkupIsShownAsTyped) {
  start([](AgentComposition& composition) {
    security::TrustedDevice device;
    device.id = domain::DeviceID{"D0D2Q92BQBNEEKMPDE4E60Z7G4"};
    device.displayName = "<b>Anna</b>'s phone";
    device.pairedAt = SystemClock::shared().now();
    ASSERT_TRUE(composition.trustStore->store(device));
  });
  auto* devices = open<DevicesSettingsView>(SettingsTab::devices);
  ASSERT_TRUE(shows([&] { return testing::showsLabel(devices, "<b>Anna</b>'s phone"); }));
  for (auto* label : devices->findChildren<QLabel*>()) {
    if (label->text() == "<b>Anna</b>'s phone") {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
      EXPECT_EQ(label->text(), "<b>Anna</b>'s phone");
    }
  }
}

}  // namespace
}  // namespace qv::app
