// The settings window: one tab per section, nine in all, each made with the same parts; it keeps only
// which tab is chosen, which starts at General.
#pragma once

#include <QTabWidget>
#include <QWidget>
#include <optional>
#include <string_view>

#include "Velmoran/model/AgentSnapshot.h"
#include "Velmoran/shell/settings/SettingsParts.h"
#include "core/Enum.h"

namespace qv::app {

QV_ENUM(SettingsTab, general, workspaces, sessions, aiTools, devices, servers, security, journal, diagnostics)

class SettingsSection;
class GeneralSettingsView;
class WorkspacesSettingsView;
class SessionsSettingsView;
class AIToolsSettingsView;
class DevicesSettingsView;
class RendezvousSettingsView;
class SecuritySettingsView;
class AccessJournalSettingsView;
class DiagnosticsSettingsView;

class SettingsWindow final : public QWidget {
 public:
  static constexpr int smallestWidth = 820;
  static constexpr int smallestHeight = 480;
  static constexpr int firstHeight = 560;

  explicit SettingsWindow(SettingsParts parts, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot);

  QTabWidget* tabs() const { return tabs_; }
  SettingsTab tab() const { return static_cast<SettingsTab>(tabs_->currentIndex()); }
  void showTab(SettingsTab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }
  SettingsSection* section(SettingsTab tab) const;
  template <class View>
  View* sectionAs(SettingsTab tab) const {
    return static_cast<View*>(section(tab));
  }

  // The tab's title and its symbol's name.
  static std::string_view title(SettingsTab tab);
  static std::string_view symbol(SettingsTab tab);

 private:
  QTabWidget* tabs_;
  std::vector<SettingsSection*> sections_;
};

}  // namespace qv::app
