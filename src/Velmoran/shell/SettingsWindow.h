// The settings window as far as the shell has one: its Security section with the permission rows and
// the way back to the permissions window.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "Velmoran/shell/PermissionsWindow.h"

namespace qv::app {

class SettingsWindow final : public QDialog {
 public:
  SettingsWindow(std::shared_ptr<AgentFrontEnd> model, std::function<void()> openPermissions, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot) { rows_->render(snapshot); }

 private:
  PermissionRows* rows_;
};

}  // namespace qv::app
