// The Journal section: the access journal's switch, the filter by device, section, text and housekeeping,
// the records newest first, the journal's folder in the file manager and the export.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "Velmoran/model/AccessJournalExport.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/settings/RecordList.h"
#include "Velmoran/shell/settings/SettingsSection.h"

namespace qv::app {

class AccessJournalSettingsView final : public SettingsSection {
 public:
  AccessJournalSettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot) override;
  RecordList* records() const { return records_; }
  QLineEdit* searchField() const { return search_; }
  void exportRecords();

  static std::vector<RecordRow> recordRows(const std::vector<agent::AccessRecord>& records, const WorkspaceNames& names,
                                           const SettingsFormats& formats);
  // Upper-case workspace identifier to display name.
  static WorkspaceNames workspaceNames(const std::vector<contracts::WorkspaceDTO>& workspaces);

 protected:
  void appeared() override;

 private:
  void setFilter(const std::function<void(agent::AccessQuery&)>& change);

  QCheckBox* enabled_;
  QLabel* caption_;
  QComboBox* device_;
  QComboBox* domain_;
  QLineEdit* search_;
  QCheckBox* housekeeping_;
  EmptyState* empty_;
  RecordList* records_;
  QLabel* count_;
  std::vector<std::string> shownDevices_;
};

}  // namespace qv::app
