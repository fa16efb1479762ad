// The desktop shell of one agent model: the tray icon with its panel (or the panel in a window of its own
// where no notification area exists), and the pairing, settings and permissions windows, at most one of
// each. It opens the permissions window at launch, until the owner has closed it once, when a check asks
// something of the owner.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "Velmoran/shell/AgentMenu.h"
#include "Velmoran/shell/PairingWindow.h"
#include "Velmoran/shell/PermissionsWindow.h"
#include "Velmoran/shell/SettingsWindow.h"
#include "Velmoran/shell/SnapshotFeed.h"

namespace qv::app {

struct ShellOptions {
  // Make a pairing invitation and show it as soon as the agent is ready.
  bool pairWhenReady = false;
  // Called once the tray icon is shown in a notification area.
  std::function<void()> trayShown;
  // The quit alert; the default asks with a modal alert.
  std::function<bool(QWidget*)> confirmCloseSessions;
  // The publisher's notices and their dismissal, as the panel's actions take them.
  std::function<std::vector<agent::AgentAdvisories::Notice>()> notices;
  std::function<void(const std::string& id)> dismissNotice;
  // What the settings window is made with; without them the menu's settings entry opens nothing. The
  // shell sets the front end and the way to the permissions window.
  std::optional<SettingsParts> settings;
};

class DesktopShell {
 public:
  // `quit` stops the agent (closing the terminal sessions first when asked to) and ends the application.
  DesktopShell(std::shared_ptr<AgentFrontEnd> model, std::function<void(bool closeSessions)> quit,
               ShellOptions options = {});
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Shows the tray icon, or the panel in a window without a notification area, and reads the
  // permissions to learn whether the owner still has to be introduced to them.
  void start();

  void showPairing();
  void showSettings();
  void showPermissions();

  AgentMenu* menu() const { return menu_; }
  PairingWindow* pairingWindow() const { return pairing_; }
  SettingsWindow* settingsWindow() const { return settings_; }
  PermissionsWindow* permissionsWindow() const { return permissions_; }
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  // The symbol the tray icon shows now.
  const std::string& traySymbol() const { return traySymbol_; }

 private:
  void render(const AgentSnapshot& snapshot);
  void closePanel();
  // Opens the permissions window left for this launch once no pairing window is in front of the owner.
  void openDueIntroduction();
  static void bringToFront(QWidget* window);

  SnapshotFeed feed_;
  std::function<void(bool)> quit_;
  ShellOptions options_;
  std::unique_ptr<QMenu> trayMenu_;
  std::unique_ptr<QWidget> panelWindow_;
  AgentMenu* menu_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::string traySymbol_;
  QPointer<PairingWindow> pairing_;
  QPointer<SettingsWindow> settings_;
  QPointer<PermissionsWindow> permissions_;
  bool introductionDecided_ = false;
  bool introductionDue_ = false;
};

}  // namespace qv::app
