// The Devices section and the rename sheet.
#include "Velmoran/shell/settings/DevicesSettingsView.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "SecurityKit/DeviceTree.h"
#include "Velmoran/model/AgentModel.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

namespace {

std::string_view kindSymbol(security::DeviceKind kind) {
  switch (kind) {
    case security::DeviceKind::iPhone: return "iphone";
    case security::DeviceKind::iPad: return "ipad";
    case security::DeviceKind::mac: return "desktopcomputer";
    case security::DeviceKind::watch: return "applewatch";
  }
  return "iphone";
}

}  // namespace

RenameDeviceSheet::RenameDeviceSheet(const security::TrustedDevice& device, std::function<void(std::string)> save,
                                     QWidget* parent)
    : QDialog(parent) {
  setObjectName("renameDeviceSheet");
  setWindowTitle("Device name");
  auto* column = columnLayout(this, 12, 20);
  auto* title = headlineLabel("Device name", this);
  column->addWidget(title);
  name_ = new QLineEdit(this);
  name_->setObjectName("name");
  name_->setAccessibleName("Name");
  name_->setFixedWidth(280);
  name_->setPlaceholderText(qstring(device.displayName));
  name_->setText(qstring(device.localName.value_or("")));
  column->addWidget(name_);
  auto* hint = captionLabel("An empty field brings back \u201C" + device.displayName +
                                "\u201D \u2014 the name the device reports about itself. The name stays on this "
                                "computer: the device does not learn it and does not change its own.",
                            this);
  hint->setObjectName("hint");
  hint->setFixedWidth(280);
  column->addWidget(hint);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* cancel = actionButton("Cancel", this);
  buttons->addWidget(cancel);
  auto* saveButton = new QPushButton("Save", this);
  saveButton->setDefault(true);
  buttons->addWidget(saveButton);
  column->addLayout(buttons);
  auto saving = [this, save = std::move(save)] {
    const auto text = name_->text().toStdString();
    accept();
    if (save) save(text);
  };
  connect(saveButton, &QPushButton::clicked, this, saving);
  connect(name_, &QLineEdit::returnPressed, this, saving);
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

std::string DevicesSettingsView::statusLine(const security::TrustedDevice& device, bool isDelegate,
                                            const std::function<std::string(Timestamp)>& dateAndShortTime) {
  if (device.isRevoked) return "access revoked";
  const std::string seen = device.lastSeenAt ? "last seen " + dateAndShortTime(*device.lastSeenAt) : "has not connected yet";
  return isDelegate ? "by delegation \u00B7 " + seen : seen;
}

std::string DevicesSettingsView::revocationMessage(const security::TrustedDevice& device,
                                                   const std::vector<security::TrustedDevice>& devices) {
  std::string message =
      "The device loses access at once and deletes the local data of this computer. Programs it started earlier in "
      "the terminal keep running.";
  const auto delegates = security::DeviceTree::cascade(device.id, devices);
  if (delegates.empty()) return message;
  std::string names;
  for (const auto& delegate : delegates) names += (names.empty() ? "" : ", ") + delegate.name();
  return message + "\n\nAccess is lost together with it by: " + names + ".";
}

DevicesSettingsView::DevicesSettingsView(SettingsParts parts, QWidget* parent) : SettingsSection(std::move(parts), parent) {
  setObjectName("devicesSection");
  auto* outer = columnLayout(this, 0);
  empty_ = new EmptyState(this);
  empty_->set("iphone.slash", "No devices", "Pair a device from the agent menu.");
  outer->addWidget(empty_, 1);
  auto* scroll = scrollArea(this);
  list_ = scroll;
  rows_ = scrolledColumn(scroll, 6, 12);
  outer->addWidget(scroll, 1);
  render(AgentSnapshot{});
}

void DevicesSettingsView::appeared() {
  auto model = parts_.model;
  tasks_.whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)>(
      [model](concurrency::CancelToken) { return model->reloadPairedDevices(); }));
}

void DevicesSettingsView::render(const AgentSnapshot& snapshot) {
  SettingsSection::render(snapshot);
  if (shown_ && *shown_ == snapshot.pairedDevices) return;
  shown_ = snapshot.pairedDevices;
  clearLayout(rows_);
  empty_->setVisible(snapshot.pairedDevices.empty());
  list_->setVisible(!snapshot.pairedDevices.empty());
  for (const auto& branch : security::DeviceTree::build(snapshot.pairedDevices)) {
    rows_->addWidget(deviceRow(branch.device, false));
    for (const auto& delegate : branch.delegates) rows_->addWidget(deviceRow(delegate, true));
  }
  rows_->addStretch(1);
}

QWidget* DevicesSettingsView::deviceRow(const security::TrustedDevice& device, bool isDelegate) {
  auto* row = new QWidget(this);
  row->setObjectName(QString("device:") + qstring(device.id.rawValue));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(isDelegate ? 20 : 0, 2, 0, 2);
  line->setSpacing(10);
  line->addWidget(symbolLabel(kindSymbol(device.kind), device.isRevoked ? ShellColor::secondary() : QColor(40, 40, 40), row));
  auto* texts = new QWidget(row);
  auto* column = columnLayout(texts, 2);
  auto* name = plainLabel(device.name(), texts);
  name->setObjectName("name");
  if (device.isRevoked) {
    QFont font = name->font();
    font.setStrikeOut(true);
    name->setFont(font);
  }
  column->addWidget(name);
  auto* status = captionLabel(statusLine(device, isDelegate, parts_.formats.dateAndShortTime), texts);
  status->setObjectName("status");
  column->addWidget(status);
  auto* id = new ElidedLabel(texts);
  id->setObjectName("identifier");
  id->setFullText(qstring(device.id.rawValue));
  id->setTextInteractionFlags(Qt::TextSelectableByMouse);
  styleCaption(id, QColor(160, 160, 160));
  styleMonospace(id);
  column->addWidget(id);
  line->addWidget(texts, 1);
  if (!device.isRevoked) {
    auto* rename = actionButton("Rename", row);
    line->addWidget(rename);
    auto* revoke = actionButton("Revoke", row);
    line->addWidget(revoke);
    connect(rename, &QPushButton::clicked, rename, [this, device] {
      if (rename_) rename_->deleteLater();
      rename_ = new RenameDeviceSheet(device, [this, id = device.id](std::string text) {
        parts_.front->setDeviceName(id, text);
      }, this);
      rename_->setAttribute(Qt::WA_DeleteOnClose);
      rename_->open();
    });
    connect(revoke, &QPushButton::clicked, revoke, [this, device] { askToRevoke(device); });
  }
  return row;
}

void DevicesSettingsView::askToRevoke(const security::TrustedDevice& device) {
  SettingsConfirmation question;
  question.title = "Revoke access for \u201C" + device.name() + "\u201D?";
  question.message = revocationMessage(device, shown_.value_or(std::vector<security::TrustedDevice>{}));
  question.destructiveButton = "Revoke";
  if (!parts_.desktop->confirm(this, question)) return;
  parts_.front->revokeDevice(device.id);
}

}  // namespace qv::app
