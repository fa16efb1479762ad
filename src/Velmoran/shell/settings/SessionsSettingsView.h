// The Sessions section: the terminal sessions devices opened, the AI sessions that can move to a terminal
// window of this computer, the sessions a session holder of another agent version still keeps, and after
// how long a forgotten session ends.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <vector>

#include "AIService/records/TerminalHandoff.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/settings/SettingsSection.h"

class QVBoxLayout;

namespace qv::app {

class SessionsSettingsView final : public SettingsSection {
 public:
  static constexpr std::chrono::seconds handoffRefresh{3};

  SessionsSettingsView(SettingsParts parts, QWidget* parent = nullptr);
  void render(const AgentSnapshot& snapshot) override;
  void renderHandoffs(std::vector<ai::TerminalHandoffOption> options);

 protected:
  void appeared() override;
  void disappeared() override;

 private:
  void rebuild();
  QWidget* terminalRow(const contracts::TerminalSessionDTO& session);
  QWidget* aiRow(const ai::TerminalHandoffOption& option);
  void refreshHandoffs();

  QTimer handoffTimer_;
  bool handoffsLoading_ = false;
  std::vector<ai::TerminalHandoffOption> handoffs_;
  std::optional<domain::AISessionID> refused_;
  std::vector<contracts::TerminalSessionDTO> sessions_;
  std::vector<terminal::PreviousHolder> holders_;
  bool built_ = false;

  EmptyState* empty_;
  QWidget* list_;
  QVBoxLayout* terminalRows_;
  QLabel* aiTitle_;
  QVBoxLayout* aiRows_;
  QWidget* otherVersion_;
  SymbolLabel* otherVersionLine_;
  QComboBox* timeout_;
  QPushButton* closeAll_;
  QLabel* count_;
};

}  // namespace qv::app
