// The tray panel's sections, top to bottom.
#include "Velmoran/shell/AgentMenu.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "Velmoran/shell/ShellTexts.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QWidget* section(QWidget* parent, int spacing, QVBoxLayout*& layout) {
  auto* widget = new QWidget(parent);
  layout = columnLayout(widget, spacing, 12);
  return widget;
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  QFont font = button->font();
  font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
  button->setFont(font);
  return button;
}

QColor statusColor(const AgentSnapshot& snapshot) {
  if (std::holds_alternative<AgentStatusCase::failed>(snapshot.status)) return ShellColor::red();
  if (std::holds_alternative<AgentStatusCase::starting>(snapshot.status)) return ShellColor::secondary();
  return snapshot.activeSessions < 1 ? ShellColor::green() : ShellColor::accent();
}

}  // namespace

AgentMenu::AgentMenu(std::shared_ptr<AgentFrontEnd> model, MenuActions actions, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), actions_(std::move(actions)) {
  if (!actions_.confirmCloseSessions) actions_.confirmCloseSessions = &AgentMenu::askToCloseSessions;
  setFixedWidth(width);
  auto* column = columnLayout(this, 0);

  // Header.
  QVBoxLayout* header = nullptr;
  column->addWidget(section(this, 6, header));
  status_ = new SymbolLabel(this);
  status_->setObjectName("status");
  styleHeadline(status_->text());
  header->addWidget(status_);
  devices_ = new QLabel(this);
  devices_->setObjectName("devices");
  styleCaption(devices_, ShellColor::secondary());
  header->addWidget(devices_);
  deviceCount_ = new SymbolLabel(this);
  deviceCount_->setObjectName("deviceCount");
  styleCaption(deviceCount_->text(), ShellColor::secondary());
  header->addWidget(deviceCount_);
  softwareKey_ = new SymbolLabel(this);
  softwareKey_->setObjectName("softwareKey");
  softwareKey_->set("The key is stored in software", "exclamationmark.shield", ShellColor::orange());
  styleCaption(softwareKey_->text(), ShellColor::orange());
  header->addWidget(softwareKey_);
  storageFailure_ = new SymbolLabel(this);
  storageFailure_->setObjectName("storageFailure");
  styleCaption(storageFailure_->text(), ShellColor::orange());
  header->addWidget(storageFailure_);

  // The publisher's notices.
  noticesDivider_ = divider(this);
  column->addWidget(noticesDivider_);
  advisories_ = new AgentAdvisorySection(
      [this](const std::string& id) {
        if (actions_.dismissNotice) actions_.dismissNotice(id);
        renderNotices();
      },
      this);
  column->addWidget(advisories_);

  // The owner's nodes that need an update, then the nodes in trouble; each only while it has a line.
  nodeUpdatesDivider_ = divider(this);
  column->addWidget(nodeUpdatesDivider_);
  nodeUpdates_ = new NodeUpdateSection(std::nullopt, this);
  column->addWidget(nodeUpdates_);
  nodeTroublesDivider_ = divider(this);
  column->addWidget(nodeTroublesDivider_);
  nodeTroubles_ = new NodeTroubleSection(this);
  column->addWidget(nodeTroubles_);

  // Pairing.
  column->addWidget(divider(this));
  QVBoxLayout* pairing = nullptr;
  column->addWidget(section(this, 8, pairing));
  auto* pairRow = new QHBoxLayout;
  auto* pairTitle = new QLabel("Pair a device", this);
  styleHeadline(pairTitle);
  pairRow->addWidget(pairTitle);
  pairRow->addStretch(1);
  pair_ = smallButton("Pair\u2026", this);
  pair_->setObjectName("pair");
  pairRow->addWidget(pair_);
  pairing->addLayout(pairRow);
  pairingLine_ = new SymbolLabel(this);
  pairingLine_->setObjectName("pairingLine");
  pairing->addWidget(pairingLine_);
  connect(pair_, &QPushButton::clicked, this, [this] { pairPressed(); });

  // Recent events.
  column->addWidget(divider(this));
  QVBoxLayout* events = nullptr;
  column->addWidget(section(this, 6, events));
  auto* eventsTitle = new QLabel("Recent events", this);
  styleHeadline(eventsTitle);
  events->addWidget(eventsTitle);
  nothingYet_ = new QLabel("Nothing yet", this);
  nothingYet_->setObjectName("nothingYet");
  styleCaption(nothingYet_, ShellColor::secondary());
  events->addWidget(nothingYet_);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(std::max(7.0, QFont().pointSizeF() - 2));
  for (std::size_t index = 0; index < events_.size(); ++index) {
    auto* line = new QLabel(this);
    line->setObjectName(QString("event%1").arg(index));
    line->setFont(mono);
    styleSecondary(line);
    line->setTextFormat(Qt::PlainText);
    events->addWidget(line);
    events_[index] = line;
  }

  // Bottom row.
  column->addWidget(divider(this));
  auto* bottom = new QWidget(this);
  auto* row = new QHBoxLayout(bottom);
  row->setContentsMargins(12, 12, 12, 12);
  auto* settings = smallButton("Settings\u2026", bottom);
  auto* quitAndClose = smallButton("Quit and close sessions", bottom);
  auto* quit = smallButton("Quit", bottom);
  row->addWidget(settings);
  row->addStretch(1);
  row->addWidget(quitAndClose);
  row->addWidget(quit);
  column->addWidget(bottom);
  connect(settings, &QPushButton::clicked, this, [this] {
    if (actions_.openSettings) actions_.openSettings();
  });
  connect(quitAndClose, &QPushButton::clicked, this, [this] { quitAndCloseSessionsPressed(); });
  connect(quit, &QPushButton::clicked, this, [this] {
    if (actions_.quit) actions_.quit(false);
  });

  render(*model_->snapshot());
}

void AgentMenu::render(const AgentSnapshot& snapshot) {
  const QColor tint = statusColor(snapshot);
  status_->set(snapshot.statusTitle(), snapshot.statusSymbolName(), tint);

  const bool anyDevice = snapshot.connectedClients >= 1;
  devices_->setVisible(!anyDevice);
  devices_->setText("No devices connected");
  deviceCount_->setVisible(anyDevice);
  if (anyDevice) {
    deviceCount_->set(deviceLine(snapshot.connectedClients, snapshot.activeSessions), "iphone", ShellColor::secondary());
  }
  softwareKey_->setVisible(!snapshot.isHardwareBacked);
  storageFailure_->setVisible(snapshot.storageFailure.has_value());
  if (snapshot.storageFailure) {
    storageFailure_->set(*snapshot.storageFailure, "externaldrive.trianglebadge.exclamationmark", ShellColor::orange());
  }

  hasCode_ = snapshot.pairing.invitationCode.has_value();
  pair_->setText(hasCode_ ? "Show the code" : "Pair\u2026");
  const auto line = menuPairingLine(snapshot.pairing);
  QColor lineColor = ShellColor::secondary();
  if (snapshot.pairing.step == PairingStep::awaitingConfirmation) lineColor = ShellColor::orange();
  if (snapshot.pairing.step == PairingStep::paired) lineColor = ShellColor::green();
  pairingLine_->set(line.text, line.symbol, lineColor);

  const auto& nodes = snapshot.nodes;
  nodeUpdates_->render(nodes.updates);
  nodeUpdatesDivider_->setVisible(!nodes.updates.empty());
  nodeUpdates_->setVisible(!nodes.updates.empty());
  nodeTroubles_->render(nodes.troubles, nodes.troubleSummary);
  nodeTroublesDivider_->setVisible(!nodes.troubles.empty());
  nodeTroubles_->setVisible(!nodes.troubles.empty());

  nothingYet_->setVisible(snapshot.recentEvents.empty());
  for (std::size_t index = 0; index < events_.size(); ++index) {
    const bool shown = index < snapshot.recentEvents.size();
    events_[index]->setVisible(shown);
    events_[index]->setText(shown ? qstring(snapshot.recentEvents[index]) : QString());
  }
  renderNotices();
}

void AgentMenu::renderNotices() {
  auto notices = actions_.notices ? actions_.notices() : std::vector<AgentAdvisorySection::Notice>{};
  const bool any = !notices.empty();
  advisories_->render(std::move(notices));
  noticesDivider_->setVisible(any);
  advisories_->setVisible(any);
}

void AgentMenu::pairPressed() {
  if (actions_.openPairing) actions_.openPairing();
  // With a code out, the window only comes up; no new code is made.
  if (!hasCode_) model_->createInvitation();
}

void AgentMenu::quitAndCloseSessionsPressed() {
  if (!actions_.confirmCloseSessions(this)) return;
  if (actions_.quit) actions_.quit(true);
}

bool AgentMenu::askToCloseSessions(QWidget* parent) {
  QMessageBox alert(QMessageBox::Warning, "Quorvantel Agent", "Quit and close all sessions?", QMessageBox::NoButton,
                    parent);
  alert.setInformativeText(
      "Programs in terminal sessions end, as when a terminal window is closed. Plain Quit keeps them running until "
      "the agent is back.");
  auto* close = alert.addButton("Quit and close sessions", QMessageBox::DestructiveRole);
  auto* cancel = alert.addButton("Cancel", QMessageBox::RejectRole);
  alert.setDefaultButton(cancel);
  alert.exec();
  return alert.clickedButton() == close;
}

}  // namespace qv::app
