// The General section: the update group, then start at login, keeping this computer awake, the number of
// devices at once, contact with the publisher (only where the contour names one) and the agent's state.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include "Velmoran/shell/settings/SettingsSection.h"
#include "Velmoran/shell/settings/UpdateSettingsSection.h"

namespace qv::app {

class GeneralSettingsView final : public SettingsSection {
 public:
  GeneralSettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot) override;
  UpdateSettingsSection* updateSection() const { return update_; }

 protected:
  void appeared() override;

 private:
  void renderPublisher();

  UpdateSettingsSection* update_;
  QCheckBox* startAtLogin_;
  QLabel* startAtLoginCaption_;
  QCheckBox* screen_;
  QLabel* screenCaption_;
  QComboBox* deviceLimit_;
  QLabel* deviceLimitCaption_;
  QGroupBox* publisher_;
  QCheckBox* contactsPublisher_;
  QLabel* state_;
  QLabel* connected_;
  QLabel* sessions_;
  QLabel* serviceCaption_;
};

}  // namespace qv::app
