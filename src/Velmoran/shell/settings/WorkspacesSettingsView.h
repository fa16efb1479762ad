// The Workspaces section: the shared folders with their "Write" and "Take files out" switches, their
// access rules and the buttons that add and remove folders and rules; and, as its second part, the
// database connections list.
#pragma once

#include <QButtonGroup>
#include <QStackedWidget>
#include <vector>

#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/settings/SettingsSection.h"

class QVBoxLayout;

namespace qv::app {

class DatabaseConnectionsSettingsView;

class WorkspacesSettingsView final : public SettingsSection {
 public:
  enum class Part { folders, databases };

  WorkspacesSettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot) override;
  void showPart(Part part);
  Part part() const { return part_; }
  DatabaseConnectionsSettingsView* databases() const { return databases_; }

 protected:
  void appeared() override;

 private:
  void foldersAppeared();
  void rebuild(const std::vector<contracts::WorkspaceDTO>& workspaces);
  QWidget* workspaceRow(const contracts::WorkspaceDTO& workspace);
  void chooseWorkspaceFolder();
  void chooseRuleFolder(const contracts::WorkspaceDTO& workspace, bool writable);

  Part part_ = Part::folders;
  QButtonGroup* picker_;
  QStackedWidget* parts_stack_;
  QWidget* folders_;
  QWidget* header_;
  EmptyState* empty_;
  QWidget* list_;
  QVBoxLayout* rows_;
  DatabaseConnectionsSettingsView* databases_;
  std::optional<std::vector<contracts::WorkspaceDTO>> shown_;
};

}  // namespace qv::app
