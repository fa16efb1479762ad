// Permission rows and the permissions window.
#include "Velmoran/shell/PermissionsWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Velmoran/shell/ShellTexts.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

namespace {

QColor stateColor(HostPermission permission, HostPermissionStatus status) {
  if (status == HostPermissionStatus::granted) return ShellColor::green();
  return needsOwner(permission, status) ? ShellColor::orange() : ShellColor::secondary();
}

QLabel* bodyTitle(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setWeight(QFont::Medium);
  label->setFont(font);
  return label;
}

QLabel* callout(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  styleCaption(label, ShellColor::secondary());
  return label;
}

QWidget* textColumn(QWidget* parent, QVBoxLayout*& column) {
  auto* widget = new QWidget(parent);
  column = columnLayout(widget, 3);
  return widget;
}

// What a permission is for (callout) and what happens without it (caption, secondary).
void describe(QVBoxLayout* column, QWidget* parent, const QString& purpose, const QString& without) {
  column->addWidget(callout(purpose, parent));
  column->addWidget(caption(without, parent));
}

}  // namespace

PermissionRows::PermissionRows(std::shared_ptr<AgentFrontEnd> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* rows = columnLayout(this, 14);
  rows->setContentsMargins(0, 4, 0, 4);

  // Local network.
  {
    QVBoxLayout* column = nullptr;
    auto* texts = textColumn(this, column);
    column->addWidget(bodyTitle("Local network", texts));
    describe(column, texts,
             "Your phone on the same Wi-Fi finds this computer directly \u2014 faster, and without the internet.",
             "The agent checks that the local discovery service (Avahi) answers. Without it, your phone finds this "
             "computer only at the address it learned when pairing.");
    auto parts = makeParts(HostPermission::localNetwork, texts, false);
    column->addWidget(parts.state);
    addRow(rows, "network", texts, parts.control);
  }

  // The three folders.
  {
    QVBoxLayout* column = nullptr;
    auto* texts = textColumn(this, column);
    column->addWidget(bodyTitle("Documents, Desktop and Downloads folders", texts));
    describe(column, texts,
             "Projects in these folders, the terminal and AI tools you run in them, and query results the agent saves "
             "to Downloads as CSV.",
             "The agent checks that it can read each folder: the folder's file permissions decide, nothing asks you "
             "later. A folder it cannot read stays closed to your phone.");
    column->addSpacing(6);
    for (auto permission : {HostPermission::documents, HostPermission::desktop, HostPermission::downloads}) {
      auto* line = new QWidget(texts);
      auto* row = new QHBoxLayout(line);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(8);
      auto* symbol = new QLabel(line);
      symbol->setFixedWidth(18);
      symbol->setPixmap(symbolPixmap(permissionSymbol(permission), ShellColor::secondary(), 14));
      row->addWidget(symbol);
      row->addWidget(new QLabel(qstring(permissionTitle(permission)), line));
      row->addSpacing(8);
      row->addStretch(1);
      auto parts = makeParts(permission, line, true);
      row->addWidget(parts.state);
      row->addWidget(parts.control);
      column->addWidget(line);
    }
    addRow(rows, "folder", texts, nullptr);
  }

  // Open at login.
  {
    QVBoxLayout* column = nullptr;
    auto* texts = textColumn(this, column);
    column->addWidget(bodyTitle("Open at login", texts));
    describe(column, texts,
             "The agent is available after this computer restarts and you log in, without you opening it.",
             "Without it, open the agent yourself after a restart.");
    approval_ = new SymbolLabel(texts);
    approval_->setObjectName("loginApproval");
    approval_->set("Needs your approval in the desktop's settings", "exclamationmark.circle", ShellColor::orange());
    styleCaption(approval_->text(), ShellColor::orange());
    column->addWidget(approval_);

    loginSwitch_ = new QCheckBox(this);
    loginSwitch_->setObjectName("loginSwitch");
    loginSwitch_->setAccessibleName("Open at login");
    connect(loginSwitch_, &QCheckBox::clicked, this, [this](bool on) {
      // The switch keeps showing the stored state until the model has stored the new one.
      loginSwitch_->setChecked(loginShownOn_);
      model_->setStartAtLogin(on);
    });
    addRow(rows, "power", texts, loginSwitch_);
  }

  render(*model_->snapshot());
}

PermissionRows::PermissionParts PermissionRows::makeParts(HostPermission permission, QWidget* parent, bool small) {
  PermissionParts parts;
  parts.state = new SymbolLabel(parent);
  parts.state->setObjectName(QString("state.%1").arg(static_cast<int>(permission)));
  parts.control = new QStackedWidget(parent);
  parts.control->setObjectName(QString("control.%1").arg(static_cast<int>(permission)));
  parts.checkAgain = new QPushButton("Check again", parts.control);
  parts.checkAgain->setAutoDefault(false);
  parts.progress = new QProgressBar(parts.control);
  parts.progress->setRange(0, 0);
  parts.progress->setTextVisible(false);
  parts.progress->setMaximumWidth(60);
  if (small) {
    QFont font = parts.checkAgain->font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 1));
    parts.checkAgain->setFont(font);
  }
  parts.control->addWidget(parts.progress);
  parts.control->addWidget(parts.checkAgain);
  parts.control->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  connect(parts.checkAgain, &QPushButton::clicked, this,
          [this, permission] { model_->requestHostPermission(permission); });
  parts_[permission] = parts;
  return parts;
}

void PermissionRows::addRow(QVBoxLayout* rows, std::string_view symbol, QWidget* texts, QWidget* control) {
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  auto* icon = new QLabel(this);
  icon->setFixedWidth(26);
  icon->setPixmap(symbolPixmap(symbol, ShellColor::accent(), 22));
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(texts, 1, Qt::AlignTop);
  row->addSpacing(8);
  if (control) row->addWidget(control, 0, Qt::AlignTop);
  rows->addLayout(row);
}

void PermissionRows::render(const AgentSnapshot& snapshot) {
  const auto& view = snapshot.hostPermissions;
  for (auto& [permission, parts] : parts_) {
    const auto status = permissionStatus(view, permission);
    const auto label = permissionStateLabel(permission, status);
    const QColor color = stateColor(permission, status);
    parts.state->set(label.text, label.symbol, color);
    styleCaption(parts.state->text(), color);
    const auto control = permissionControl(permission, status, view.requesting);
    parts.control->setVisible(control != PermissionControl::none);
    if (control == PermissionControl::progress) parts.control->setCurrentWidget(parts.progress);
    if (control == PermissionControl::checkAgain) parts.control->setCurrentWidget(parts.checkAgain);
  }

  // Start at login is an autostart entry of the desktop: a switch while it can be written, else nothing
  // to press (no settings page here grants it).
  const auto state = snapshot.startAtLogin.state;
  approval_->setVisible(state == StartAtLoginState::requiresApproval);
  const bool switchable = state == StartAtLoginState::enabled || state == StartAtLoginState::disabled;
  loginSwitch_->setVisible(switchable);
  if (switchable) {
    loginShownOn_ = state == StartAtLoginState::enabled;
    loginSwitch_->setChecked(loginShownOn_);
  }
}

void PermissionRows::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->refreshHostPermissions();
  model_->refreshStartAtLogin();
}

PermissionsWindow::PermissionsWindow(std::shared_ptr<AgentFrontEnd> model, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Permissions on this computer");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  auto* column = columnLayout(this, 16, 20);

  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  auto* title = new QLabel("Permissions on this computer", this);
  styleTitle(title, 5);
  header->addWidget(title);
  auto* intro = new QLabel(
      "Quorvantel Agent checks a few things on this computer. Each one is explained below \u2014 none is required, "
      "and you can skip any of them.",
      this);
  intro->setWordWrap(true);
  styleSecondary(intro);
  header->addWidget(intro);
  column->addLayout(header);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  rows_ = new PermissionRows(std::move(model), scroll);
  scroll->setWidget(rows_);
  column->addWidget(scroll, 1);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  column->addWidget(line);

  auto* footer = new QHBoxLayout;
  auto* later = new QLabel("You can see these checks again in the agent's settings under Security.", this);
  later->setWordWrap(true);
  styleCaption(later, ShellColor::secondary());
  footer->addWidget(later, 1);
  footer->addSpacing(12);
  auto* done = new QPushButton("Done", this);
  done->setObjectName("done");
  done->setDefault(true);
  footer->addWidget(done, 0, Qt::AlignVCenter);
  column->addLayout(footer);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);

  setFixedWidth(600 + 2 * 20);
}

}  // namespace qv::app
