// The tray icon, its panel and the windows.
#include "Velmoran/shell/DesktopShell.h"

#include <QCursor>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "Velmoran/shell/ShellTexts.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

namespace {

// Placed by the shell: left to the toolkit, a window without a parent may land in the screen's corner
// with its window manager's title bar above the screen, out of reach.
void centreOnScreen(QWidget* window) {
  window->adjustSize();
  const QRect available = window->screen()->availableGeometry();
  window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
}

QColor trayColor(const AgentSnapshot& snapshot) {
  if (std::holds_alternative<AgentStatusCase::failed>(snapshot.status)) return ShellColor::red();
  if (std::holds_alternative<AgentStatusCase::starting>(snapshot.status)) return ShellColor::secondary();
  return snapshot.activeSessions < 1 ? ShellColor::green() : ShellColor::accent();
}

}  // namespace

DesktopShell::DesktopShell(std::shared_ptr<AgentFrontEnd> model, std::function<void(bool)> quit, ShellOptions options)
    : feed_(std::move(model)), quit_(std::move(quit)), options_(std::move(options)) {
  // The panel under the tray icon closes when one of its buttons leads elsewhere.
  MenuActions actions;
  actions.openPairing = [this] {
    closePanel();
    showPairing();
  };
  actions.openSettings = [this] {
    closePanel();
    showSettings();
  };
  actions.quit = [this](bool closeSessions) {
    closePanel();
    if (quit_) quit_(closeSessions);
  };
  actions.confirmCloseSessions = [this](QWidget* parent) {
    closePanel();
    if (options_.confirmCloseSessions) return options_.confirmCloseSessions(parent);
    return AgentMenu::askToCloseSessions(nullptr);
  };
  actions.notices = options_.notices;
  actions.dismissNotice = options_.dismissNotice;
  panelWindow_ = std::make_unique<QWidget>();
  panelWindow_->setWindowTitle("Quorvantel Agent");
  auto* layout = new QVBoxLayout(panelWindow_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  menu_ = new AgentMenu(feed_.modelPointer(), std::move(actions), panelWindow_.get());
  layout->addWidget(menu_);
  feed_.listen([this](const AgentSnapshot& snapshot) { render(snapshot); });
}

DesktopShell::~DesktopShell() {
  delete pairing_.data();
  delete settings_.data();
  delete permissions_.data();
}

void DesktopShell::start() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    trayMenu_ = std::make_unique<QMenu>();
    auto* panel = new QWidgetAction(trayMenu_.get());
    panel->setDefaultWidget(menu_);
    trayMenu_->addAction(panel);
    // Notices change without a snapshot (a manifest refresh, an advisory's end): read them as the panel
    // opens. The nodes are looked at again then too; their answer comes as a snapshot.
    QObject::connect(trayMenu_.get(), &QMenu::aboutToShow, menu_, [this] {
      menu_->renderNotices();
      feed_.model().refreshNodes({});
    });
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(trayMenu_.get());
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, trayMenu_.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       if (reason == QSystemTrayIcon::Trigger) trayMenu_->popup(QCursor::pos());
                     });
    traySymbol_.clear();
    render(feed_.current());
    tray_->show();
    if (options_.trayShown) options_.trayShown();
  } else {
    // No notification area: the panel stays on screen in a window of its own, its nodes looked at once.
    panelWindow_->show();
    feed_.model().refreshNodes({});
  }
  feed_.model().refreshHostPermissions();
  render(feed_.current());
}

void DesktopShell::render(const AgentSnapshot& snapshot) {
  menu_->render(snapshot);
  if (pairing_) pairing_->render(snapshot);
  if (settings_) settings_->render(snapshot);
  if (permissions_) permissions_->render(snapshot);

  const std::string symbol = snapshot.statusSymbolName();
  if (tray_) {
    if (symbol != traySymbol_) tray_->setIcon(symbolIcon(symbol, trayColor(snapshot)));
    tray_->setToolTip(qstring("Quorvantel Agent \u2014 " + snapshot.statusTitle()));
  }
  traySymbol_ = symbol;

  // The permissions are known once read. Until the owner has closed the window once it opens at launch,
  // but only when a check asks something of the owner, and never over the pairing window the agent was
  // started to show: it waits until that window is closed.
  if (!introductionDecided_ && !snapshot.hostPermissions.statuses.empty()) {
    introductionDecided_ = true;
    introductionDue_ = snapshot.hostPermissions.needsIntroduction && needsOwner(snapshot.hostPermissions);
  }
  if (options_.pairWhenReady && readyStatus(snapshot.status)) {
    options_.pairWhenReady = false;
    showPairing();
    if (!snapshot.pairing.invitationCode) feed_.model().createInvitation();
  }
  openDueIntroduction();
}

void DesktopShell::openDueIntroduction() {
  if (!introductionDue_ || options_.pairWhenReady || (pairing_ && pairing_->isVisible())) return;
  introductionDue_ = false;
  showPermissions();
}

void DesktopShell::closePanel() {
  if (trayMenu_) trayMenu_->hide();
}

void DesktopShell::bringToFront(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

void DesktopShell::showPairing() {
  if (!pairing_) {
    pairing_ = new PairingWindow(feed_.modelPointer());
    QObject::connect(pairing_, &QDialog::finished, pairing_, [this] { openDueIntroduction(); });
    pairing_->render(feed_.current());
    centreOnScreen(pairing_);
  }
  pairing_->render(feed_.current());
  bringToFront(pairing_);
}

void DesktopShell::showSettings() {
  if (!options_.settings) return;
  if (!settings_) {
    auto parts = *options_.settings;
    parts.front = feed_.modelPointer();
    parts.openPermissions = [this] { showPermissions(); };
    settings_ = new SettingsWindow(std::move(parts));
    settings_->render(feed_.current());
    const QRect available = settings_->screen()->availableGeometry();
    settings_->move(available.center() - QPoint(settings_->width() / 2, settings_->height() / 2));
  }
  settings_->render(feed_.current());
  bringToFront(settings_);
}

void DesktopShell::showPermissions() {
  if (permissions_) {
    bringToFront(permissions_);
    return;
  }
  permissions_ = new PermissionsWindow(feed_.modelPointer());
  // However the window closes, the owner has now seen the permissions.
  QObject::connect(permissions_, &QDialog::finished, permissions_, [this, window = permissions_.data()] {
    feed_.model().finishPermissionsIntroduction();
    window->deleteLater();
    if (permissions_ == window) permissions_ = nullptr;
  });
  permissions_->render(feed_.current());
  centreOnScreen(permissions_);
  bringToFront(permissions_);
}

}  // namespace qv::app
