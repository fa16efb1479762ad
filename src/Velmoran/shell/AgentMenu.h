// The panel under the tray icon: the agent's status, its devices and sessions, warnings about the key
// and the data folder, the publisher's notices, the nodes that need an update or are in trouble, the
// entry to pairing, the latest events, and settings and the two ways to quit.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Velmoran/model/AgentFrontEnd.h"
#include "Velmoran/shell/AgentAdvisorySection.h"
#include "Velmoran/shell/NodeNoticeSections.h"
#include "Velmoran/shell/ShellWidgets.h"

namespace qv::app {

struct MenuActions {
  // Shows the pairing window and brings it to the front.
  std::function<void()> openPairing;
  std::function<void()> openSettings;
  // Stops the agent (after ending every terminal session when asked to), then ends the application.
  std::function<void(bool closeSessions)> quit;
  // Asks the owner whether to quit and close all sessions; the default is a modal warning alert.
  std::function<bool(QWidget* parent)> confirmCloseSessions;
  // The publisher's notices shown now, read at each render; none: the panel shows no notices.
  std::function<std::vector<agent::AgentAdvisories::Notice>()> notices;
  // Dismisses the notice with this id; the panel reads the notices again after.
  std::function<void(const std::string& id)> dismissNotice;
};

class AgentMenu final : public QWidget {
 public:
  static constexpr int width = 340;
  static constexpr std::size_t eventLines = 5;

  AgentMenu(std::shared_ptr<AgentFrontEnd> model, MenuActions actions, QWidget* parent = nullptr);

  void render(const AgentSnapshot& snapshot);
  // Reads the notices again; the section and its divider show only while there is one.
  void renderNotices();

  // The alert "Quit and close all sessions?"; true only for its destructive button.
  static bool askToCloseSessions(QWidget* parent);

 private:
  void pairPressed();
  void quitAndCloseSessionsPressed();

  std::shared_ptr<AgentFrontEnd> model_;
  MenuActions actions_;
  bool hasCode_ = false;

  SymbolLabel* status_;
  QLabel* devices_;
  SymbolLabel* deviceCount_;
  SymbolLabel* softwareKey_;
  SymbolLabel* storageFailure_;
  QWidget* noticesDivider_;
  AgentAdvisorySection* advisories_;
  QWidget* nodeUpdatesDivider_;
  NodeUpdateSection* nodeUpdates_;
  QWidget* nodeTroublesDivider_;
  NodeTroubleSection* nodeTroubles_;
  QPushButton* pair_;
  SymbolLabel* pairingLine_;
  QLabel* nothingYet_;
  std::array<QLabel*, eventLines> events_{};
};

}  // namespace qv::app
