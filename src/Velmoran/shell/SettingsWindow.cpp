// The nine tabs of the settings window.
#include "Velmoran/shell/SettingsWindow.h"

#include <QVBoxLayout>

#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/SymbolIcons.h"
#include "Velmoran/shell/settings/AIToolsSettingsView.h"
#include "Velmoran/shell/settings/AccessJournalSettingsView.h"
#include "Velmoran/shell/settings/DevicesSettingsView.h"
#include "Velmoran/shell/settings/DiagnosticsSettingsView.h"
#include "Velmoran/shell/settings/GeneralSettingsView.h"
#include "Velmoran/shell/settings/RendezvousSettingsView.h"
#include "Velmoran/shell/settings/SecuritySettingsView.h"
#include "Velmoran/shell/settings/SessionsSettingsView.h"
#include "Velmoran/shell/settings/WorkspacesSettingsView.h"

namespace qv::app {

std::string_view SettingsWindow::title(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general: return "General";
    case SettingsTab::workspaces: return "Workspaces";
    case SettingsTab::sessions: return "Sessions";
    case SettingsTab::aiTools: return "AI tools";
    case SettingsTab::devices: return "Devices";
    case SettingsTab::servers: return "Servers";
    case SettingsTab::security: return "Security";
    case SettingsTab::journal: return "Journal";
    case SettingsTab::diagnostics: return "Diagnostics";
  }
  return {};
}

std::string_view SettingsWindow::symbol(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::general: return "gearshape";
    case SettingsTab::workspaces: return "folder";
    case SettingsTab::sessions: return "terminal";
    case SettingsTab::aiTools: return "sparkles";
    case SettingsTab::devices: return "iphone";
    case SettingsTab::servers: return "server.rack";
    case SettingsTab::security: return "lock.shield";
    case SettingsTab::journal: return "list.bullet.rectangle";
    case SettingsTab::diagnostics: return "waveform.path.ecg";
  }
  return {};
}

SettingsWindow::SettingsWindow(SettingsParts parts, QWidget* parent) : QWidget(parent) {
  setWindowTitle("Settings");
  setObjectName("settingsWindow");
  auto* column = columnLayout(this, 0);
  tabs_ = new QTabWidget(this);
  column->addWidget(tabs_);
  for (auto tab : qv::allCases<SettingsTab>()) {
    SettingsSection* view = nullptr;
    switch (tab) {
      case SettingsTab::general: view = new GeneralSettingsView(parts, tabs_); break;
      case SettingsTab::workspaces: view = new WorkspacesSettingsView(parts, tabs_); break;
      case SettingsTab::sessions: view = new SessionsSettingsView(parts, tabs_); break;
      case SettingsTab::aiTools: view = new AIToolsSettingsView(parts, tabs_); break;
      case SettingsTab::devices: view = new DevicesSettingsView(parts, tabs_); break;
      case SettingsTab::servers: view = new RendezvousSettingsView(parts, tabs_); break;
      case SettingsTab::security: view = new SecuritySettingsView(parts, tabs_); break;
      case SettingsTab::journal: view = new AccessJournalSettingsView(parts, tabs_); break;
      case SettingsTab::diagnostics: view = new DiagnosticsSettingsView(parts, tabs_); break;
    }
    sections_.push_back(view);
    tabs_->addTab(view, symbolIcon(symbol(tab), ShellColor::secondary()), qstring(title(tab)));
  }
  tabs_->setCurrentIndex(static_cast<int>(SettingsTab::general));
  setMinimumSize(smallestWidth, smallestHeight);
  resize(smallestWidth, firstHeight);
}

SettingsSection* SettingsWindow::section(SettingsTab tab) const { return sections_[static_cast<std::size_t>(tab)]; }

void SettingsWindow::render(const AgentSnapshot& snapshot) {
  for (auto* section : sections_) section->render(snapshot);
}

}  // namespace qv::app
