// The settings window's Security section.
#include "Velmoran/shell/SettingsWindow.h"

#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::app {

SettingsWindow::SettingsWindow(std::shared_ptr<AgentFrontEnd> model, std::function<void()> openPermissions,
                               QWidget* parent)
    : QDialog(parent) {
  setWindowTitle("Settings");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  auto* security = new QGroupBox("Security", this);
  auto* inside = new QVBoxLayout(security);
  rows_ = new PermissionRows(std::move(model), security);
  inside->addWidget(rows_);
  auto* open = new QPushButton("Open permissions window\u2026", security);
  open->setAutoDefault(false);
  inside->addWidget(open, 0, Qt::AlignLeft);
  column->addWidget(security);
  connect(open, &QPushButton::clicked, this, [openPermissions = std::move(openPermissions)] {
    if (openPermissions) openPermissions();
  });
  setMinimumWidth(640);
}

}  // namespace qv::app
