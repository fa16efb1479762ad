// What this computer lets the agent do that it works better with, one row each with what it is for, what
// the agent checks and what happens without it, its state and the action that helps, and the login row;
// and the window that introduces them at first launch. Closing that window records that the owner has
// seen them.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <map>
#include <memory>

#include "Velmoran/model/AgentFrontEnd.h"
#include "Velmoran/shell/ShellWidgets.h"

class QVBoxLayout;

namespace qv::app {

class PermissionRows final : public QWidget {
 public:
  explicit PermissionRows(std::shared_ptr<AgentFrontEnd> model, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot);

 protected:
  // Coming on screen reads the permissions and the login item again.
  void showEvent(QShowEvent* event) override;

 private:
  // One permission's state label and its control: "Check again", a progress bar, or none.
  struct PermissionParts {
    SymbolLabel* state = nullptr;
    QStackedWidget* control = nullptr;
    QPushButton* checkAgain = nullptr;
    QProgressBar* progress = nullptr;
  };
  PermissionParts makeParts(HostPermission permission, QWidget* parent, bool small);
  void addRow(QVBoxLayout* rows, std::string_view symbol, QWidget* texts, QWidget* control);

  std::shared_ptr<AgentFrontEnd> model_;
  std::map<HostPermission, PermissionParts> parts_;
  SymbolLabel* approval_;
  QCheckBox* loginSwitch_;
  bool loginShownOn_ = false;
};

class PermissionsWindow final : public QDialog {
 public:
  explicit PermissionsWindow(std::shared_ptr<AgentFrontEnd> model, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot) { rows_->render(snapshot); }
  PermissionRows* rows() const { return rows_; }

 private:
  PermissionRows* rows_;
};

}  // namespace qv::app
