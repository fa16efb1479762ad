// The Security section: the agent's device identifier and how its key is kept, the permission rows of
// this computer, whether a device must state its location, the seven abilities devices may use, and the
// newest events of the security log.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <map>

#include "Velmoran/shell/PermissionsWindow.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/settings/RecordList.h"
#include "Velmoran/shell/settings/SettingsSection.h"

namespace qv::app {

class SecuritySettingsView final : public SettingsSection {
 public:
  SecuritySettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot) override;
  RecordList* events() const { return events_; }
  QCheckBox* abilitySwitch(domain::AgentAbility ability) const { return abilities_.at(ability); }

  // One row per event, newest first.
  static std::vector<RecordRow> eventRows(const std::vector<security::SecurityEvent>& newestFirst,
                                          const std::function<std::string(Timestamp)>& dateAndTime);

 protected:
  void appeared() override;

 private:
  ElidedLabel* deviceID_;
  PermissionRows* permissionRows_;
  QCheckBox* location_;
  QLabel* locationCaption_;
  QLabel* pairingCaption_;
  std::map<domain::AgentAbility, QCheckBox*> abilities_;
  EmptyState* empty_;
  RecordList* events_;
};

}  // namespace qv::app
