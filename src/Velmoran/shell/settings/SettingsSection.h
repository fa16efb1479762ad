// The common part of the settings sections: the parts they are made with, their tasks, and the hooks for
// coming on and going off screen (going off cancels what coming on started).
#pragma once

#include <QWidget>
#include <optional>

#include "Velmoran/model/AgentSnapshot.h"
#include "Velmoran/shell/settings/SettingsParts.h"
#include "Velmoran/shell/settings/SettingsTasks.h"

class QScrollArea;
class QVBoxLayout;

namespace qv::app {

class SettingsSection : public QWidget {
 public:
  SettingsSection(SettingsParts parts, QWidget* parent);
  // A new snapshot of the agent model; the sections that show none of it ignore it.
  virtual void render(const AgentSnapshot& snapshot) { last_ = snapshot; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  // Each time the section comes on screen.
  virtual void appeared() {}
  virtual void disappeared() {}
  // A column that scrolls vertically inside the section, its content inset by `margin`.
  QVBoxLayout* scrollingColumn(QVBoxLayout* outer, int spacing, int margin);

  SettingsParts parts_;
  SettingsTasks tasks_;
  // The last snapshot rendered.
  std::optional<AgentSnapshot> last_;
};

}  // namespace qv::app
