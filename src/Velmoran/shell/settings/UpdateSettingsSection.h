// The "Update" group at the top of the General section: the installed version, where the self-update
// stands and why it failed, and the owner's update actions (check, install with a confirmation while
// sessions would end, restart into the installed version, roll back).
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "Velmoran/model/AgentUpdateModel.h"
#include "Velmoran/shell/settings/SettingsParts.h"
#include "Velmoran/shell/settings/SettingsTasks.h"

namespace qv::app {

class UpdateSettingsSection final : public QGroupBox {
 public:
  UpdateSettingsSection(SettingsParts parts, QWidget* parent);

  // Draws the update model's state.
  void render(const AgentUpdateStatus& status);
  // Reads the update model's state again and draws it.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void installPressed();
  void rollBackPressed();

  SettingsParts parts_;
  SettingsTasks tasks_;
  // The update model tells nobody of its changes: while shown, its state is read again now and then.
  QTimer poll_;
  AgentUpdateStatus shown_;

  QLabel* installed_;
  QProgressBar* working_;
  QLabel* status_;
  QPushButton* check_;
  QPushButton* notes_;
  QLabel* failure_;
  QWidget* readyRow_;
  QPushButton* install_;
  QLabel* atRisk_;
  QPushButton* restart_;
  QWidget* rollBackRow_;
  QPushButton* rollBack_;
};

}  // namespace qv::app
