// The Diagnostics section: detailed diagnostics on or off, the incident feed followed live and narrowed to
// one area, today's log file and its folder, and the recent log copied or saved as plain text.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <optional>

#include "Diagnostics/DiagnosticEvent.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/settings/RecordList.h"
#include "Velmoran/shell/settings/SettingsSection.h"

namespace qv::app {

class DiagnosticsSettingsView final : public SettingsSection {
 public:
  static constexpr std::int64_t feedLimit = 500;
  static constexpr std::int64_t exportLimit = 20000;

  DiagnosticsSettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot) override;
  RecordList* feed() const { return feed_; }
  void selectArea(std::optional<diagnostics::DiagnosticEvent::Area> area);
  void copyLog();
  void exportLog();

  static std::vector<RecordRow> eventRows(const std::vector<diagnostics::DiagnosticEvent>& events,
                                          std::optional<diagnostics::DiagnosticEvent::Area> area,
                                          const SettingsFormats& formats);

 protected:
  void appeared() override;

 private:
  void withLogText(std::function<void(std::string)> use);

  std::optional<diagnostics::DiagnosticEvent::Area> area_;
  QCheckBox* detailed_;
  QLabel* caption_;
  QComboBox* areas_;
  QPushButton* open_;
  EmptyState* empty_;
  RecordList* feed_;
  QLabel* count_;
};

}  // namespace qv::app
