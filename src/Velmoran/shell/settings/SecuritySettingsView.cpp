// The Security section.
#include "Velmoran/shell/settings/SecuritySettingsView.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/SettingsTexts.h"
#include "Velmoran/shell/SymbolIcons.h"
#include "core/Enum.h"

namespace qv::app {

std::vector<RecordRow> SecuritySettingsView::eventRows(const std::vector<security::SecurityEvent>& newestFirst,
                                                       const std::function<std::string(Timestamp)>& dateAndTime) {
  std::vector<RecordRow> rows;
  for (const auto& event : newestFirst) {
    RecordRow row;
    const auto mark = SettingsTexts::securityOutcomeMark(event.outcome);
    row.symbol = mark.symbol;
    row.symbolColor = namedColor(mark.colour);
    row.lines.push_back({SettingsTexts::securityEventTitle(event.kind), RecordRow::Style::body, {}, {}});
    row.lines.push_back({dateAndTime(event.occurredAt), RecordRow::Style::small, namedColor("secondary"), {}});
    if (event.endpointsBefore && event.endpointsAfter) {
      row.lines.push_back({SettingsTexts::endpointsText(*event.endpointsBefore) + " \u2192 " +
                               SettingsTexts::endpointsText(*event.endpointsAfter),
                           RecordRow::Style::small, namedColor("secondary"), {}});
    }
    if (auto ability = SettingsTexts::eventAbilityLine(event.ability)) {
      row.lines.push_back({*ability, RecordRow::Style::small, namedColor("secondary"), {}});
    }
    if (event.subject) row.lines.push_back({*event.subject, RecordRow::Style::small, namedColor("secondary"), {}});
    if (event.deviceID) {
      row.trailing = event.deviceID->rawValue;
      row.trailingWidth = 140;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

SecuritySettingsView::SecuritySettingsView(SettingsParts parts, QWidget* parent) : SettingsSection(std::move(parts), parent) {
  setObjectName("securitySection");
  auto* outer = columnLayout(this, 0);
  auto* column = scrollingColumn(outer, 10, 16);

  auto* identity = new QFormLayout();
  deviceID_ = new ElidedLabel(this);
  deviceID_->setObjectName("deviceIdentifier");
  deviceID_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  styleCaption(deviceID_, QColor(60, 60, 60));
  styleMonospace(deviceID_);
  identity->addRow("Device identifier", deviceID_);
  column->addLayout(identity);
  // This computer has no hardware key store: the key always lives in the secret store.
  auto* key = new SymbolLabel(this);
  key->setObjectName("keyLine");
  key->set(std::string(SettingsTexts::softwareKeyLine), "exclamationmark.shield", ShellColor::orange());
  styleCaption(key->text(), ShellColor::orange());
  column->addWidget(key);
  column->addWidget(horizontalRule(this));

  auto* permissionsHeader = new QHBoxLayout();
  permissionsHeader->addWidget(headlineLabel("Permissions on this computer", this));
  permissionsHeader->addStretch(1);
  auto* openPermissions = actionButton("Open permissions window\u2026", this);
  permissionsHeader->addWidget(openPermissions);
  column->addLayout(permissionsHeader);
  permissionRows_ = new PermissionRows(parts_.front, this);
  column->addWidget(permissionRows_);
  column->addWidget(captionLabel("What you change on this computer takes effect at once; the agent shows it here.", this));
  column->addWidget(horizontalRule(this));

  column->addWidget(headlineLabel("Connection", this));
  location_ = new QCheckBox("Connect only with a location", this);
  location_->setObjectName("requiresLocation");
  column->addWidget(location_);
  locationCaption_ = captionLabel("", this);
  locationCaption_->setObjectName("locationCaption");
  column->addWidget(locationCaption_);
  column->addWidget(captionLabel("The place comes from what the device says: there is nothing to check it against, and "
                                 "forged coordinates this mode will not tell apart. It answers the question \u201Cwhere "
                                 "was this computer worked from\u201D, not locks a door.",
                                 this));
  pairingCaption_ = captionLabel("The mode does not touch pairing a new device: you open the pairing window yourself, "
                                 "standing at this computer.",
                                 this);
  pairingCaption_->setObjectName("pairingCaption");
  column->addWidget(pairingCaption_);
  column->addWidget(horizontalRule(this));

  column->addWidget(headlineLabel("Permissions for devices", this));
  for (auto ability : qv::allCases<domain::AgentAbility>()) {
    auto* toggle = new QCheckBox(qstring(SettingsTexts::abilityTitle(ability)), this);
    toggle->setObjectName(QString("ability:") + qstring(qv::rawValue(ability)));
    column->addWidget(toggle);
    column->addWidget(captionLabel(SettingsTexts::abilityExplanation(ability), this));
    abilities_[ability] = toggle;
    // The toggle shows the model's set: it takes its new position once the registry stored it.
    connect(toggle, &QCheckBox::clicked, toggle, [this, toggle, ability](bool on) {
      toggle->setChecked(!on);
      parts_.front->setAbility(ability, on);
    });
  }
  column->addWidget(captionLabel("Turning this off does not stop what is already running: the programs keep working, "
                                 "and control over them disappears from the devices.",
                                 this));
  column->addWidget(horizontalRule(this));

  empty_ = new EmptyState(this);
  empty_->set("list.bullet.rectangle", "The journal is empty",
              "Pairings, revocations of access and other privileged operations show up here.");
  column->addWidget(empty_);
  events_ = new RecordList(this);
  events_->setObjectName("securityEvents");
  events_->setMinimumHeight(320);
  column->addWidget(events_);

  connect(openPermissions, &QPushButton::clicked, this, [this] {
    if (parts_.openPermissions) parts_.openPermissions();
  });
  connect(location_, &QCheckBox::clicked, this, [this](bool on) {
    parts_.front->setRequiresDeviceLocation(on);
    locationCaption_->setText(qstring(SettingsTexts::locationCaption(on)));
    pairingCaption_->setVisible(on);
  });
  render(AgentSnapshot{});
}

void SecuritySettingsView::appeared() {
  auto model = parts_.model;
  tasks_.whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)>(
      [model](concurrency::CancelToken) -> concurrency::Async<void> {
        co_await model->reloadPermissions();
        co_await model->reloadSecurityEvents();
      }));
}

void SecuritySettingsView::render(const AgentSnapshot& snapshot) {
  SettingsSection::render(snapshot);
  deviceID_->setFullText(qstring(snapshot.deviceID));
  permissionRows_->render(snapshot);
  const bool required = snapshot.settings.requiresDeviceLocation;
  location_->setChecked(required);
  locationCaption_->setText(qstring(SettingsTexts::locationCaption(required)));
  pairingCaption_->setVisible(required);
  for (auto& [ability, toggle] : abilities_) toggle->setChecked(snapshot.permissions.allows(ability));
  // The log gives its newest events last.
  std::vector<security::SecurityEvent> newestFirst(snapshot.securityEvents.rbegin(), snapshot.securityEvents.rend());
  empty_->setVisible(newestFirst.empty());
  events_->setVisible(!newestFirst.empty());
  events_->setRows(eventRows(newestFirst, parts_.formats.dateAndTime));
}

}  // namespace qv::app
