// The General section's groups.
#include "Velmoran/shell/settings/GeneralSettingsView.h"

#include <QFormLayout>
#include <QVBoxLayout>

#include "AgentCore/liveops/AgentLiveOps.h"
#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/SettingsTexts.h"
#include "Velmoran/shell/ShellWidgets.h"

namespace qv::app {

namespace {

QGroupBox* group(const QString& title, QWidget* parent, QVBoxLayout*& inside) {
  auto* box = new QGroupBox(title, parent);
  inside = new QVBoxLayout(box);
  inside->setSpacing(6);
  return box;
}

}  // namespace

GeneralSettingsView::GeneralSettingsView(SettingsParts parts, QWidget* parent)
    : SettingsSection(std::move(parts), parent) {
  setObjectName("generalSection");
  auto* outer = columnLayout(this, 0);
  auto* column = scrollingColumn(outer, 12, 16);

  update_ = new UpdateSettingsSection(parts_, this);
  column->addWidget(update_);

  QVBoxLayout* inside = nullptr;
  column->addWidget(group("Startup", this, inside));
  startAtLogin_ = new QCheckBox("Start at login", this);
  startAtLogin_->setObjectName("startAtLogin");
  inside->addWidget(startAtLogin_);
  startAtLoginCaption_ = captionLabel("", this);
  startAtLoginCaption_->setObjectName("startAtLoginCaption");
  inside->addWidget(startAtLoginCaption_);
  connect(startAtLogin_, &QCheckBox::clicked, this, [this](bool on) {
    // The switch follows the model's state, which the change updates.
    if (last_) startAtLogin_->setChecked(last_->startAtLogin.state == StartAtLoginState::enabled);
    parts_.front->setStartAtLogin(on);
  });

  column->addWidget(group("Reachability", this, inside));
  screen_ = new QCheckBox("Keep this computer from locking the screen", this);
  screen_->setObjectName("keepsScreenUnlocked");
  inside->addWidget(screen_);
  screenCaption_ = captionLabel("", this);
  screenCaption_->setObjectName("screenCaption");
  inside->addWidget(screenCaption_);
  connect(screen_, &QCheckBox::clicked, this, [this](bool on) {
    parts_.front->setKeepsScreenUnlocked(on);
    screenCaption_->setText(qstring(SettingsTexts::screenLockCaption(on)));
  });

  column->addWidget(group("Connections", this, inside));
  auto* limitForm = new QFormLayout();
  deviceLimit_ = new QComboBox(this);
  deviceLimit_->setObjectName("deviceLimit");
  for (const auto& choice : SettingsTexts::deviceLimitChoices()) {
    deviceLimit_->addItem(qstring(choice.text), QVariant::fromValue<qlonglong>(choice.value));
  }
  limitForm->addRow("Working at the same time", deviceLimit_);
  inside->addLayout(limitForm);
  deviceLimitCaption_ = captionLabel("", this);
  deviceLimitCaption_->setObjectName("deviceLimitCaption");
  inside->addWidget(deviceLimitCaption_);
  inside->addWidget(captionLabel(std::string(SettingsTexts::pairingSeatCaption), this));
  connect(deviceLimit_, &QComboBox::activated, this, [this](int index) {
    const auto limit = deviceLimit_->itemData(index).toLongLong();
    parts_.front->setDeviceLimit(limit);
    deviceLimitCaption_->setText(qstring(SettingsTexts::deviceLimitCaption(limit)));
  });

  publisher_ = group("Publisher", this, inside);
  publisher_->setObjectName("publisherGroup");
  contactsPublisher_ = new QCheckBox("Check for service announcements", publisher_);
  contactsPublisher_->setObjectName("contactsPublisher");
  inside->addWidget(contactsPublisher_);
  auto* publisherCaption = captionLabel(SettingsTexts::publisherCaption(), publisher_);
  publisherCaption->setObjectName("publisherCaption");
  inside->addWidget(publisherCaption);
  column->addWidget(publisher_);
  connect(contactsPublisher_, &QCheckBox::clicked, this, [this](bool on) {
    auto liveOps = parts_.liveOps;
    if (!liveOps) return;
    tasks_.run(std::function<concurrency::Async<void>()>([liveOps, on] { return liveOps->setContactsPublisher(on); }),
               [this] { renderPublisher(); });
  });

  column->addWidget(group("Service", this, inside));
  auto* service = new QFormLayout();
  state_ = plainLabel("", this);
  state_->setObjectName("serviceState");
  connected_ = plainLabel("", this);
  connected_->setObjectName("devicesConnected");
  sessions_ = plainLabel("", this);
  sessions_->setObjectName("activeSessions");
  service->addRow("State", state_);
  service->addRow("Devices connected", connected_);
  service->addRow("Active sessions", sessions_);
  inside->addLayout(service);
  serviceCaption_ = captionLabel("", this);
  serviceCaption_->setObjectName("serviceCaption");
  inside->addWidget(serviceCaption_);
  column->addStretch(1);

  renderPublisher();
  render(AgentSnapshot{});
}

void GeneralSettingsView::appeared() {
  parts_.front->refreshStartAtLogin();
  renderPublisher();
}

void GeneralSettingsView::renderPublisher() {
  const bool reachable = parts_.liveOps && parts_.liveOps->canContactPublisher();
  publisher_->setVisible(reachable);
  if (reachable) contactsPublisher_->setChecked(parts_.liveOps->contactsPublisher());
}

void GeneralSettingsView::render(const AgentSnapshot& snapshot) {
  SettingsSection::render(snapshot);
  const auto& login = snapshot.startAtLogin;
  startAtLogin_->setChecked(login.state == StartAtLoginState::enabled);
  startAtLogin_->setEnabled(login.state == StartAtLoginState::enabled || login.state == StartAtLoginState::disabled);
  const auto caption = SettingsTexts::startAtLoginCaption(login);
  startAtLoginCaption_->setVisible(caption.has_value());
  startAtLoginCaption_->setText(qstring(caption.value_or("")));

  screen_->setChecked(snapshot.settings.keepsScreenUnlocked);
  screenCaption_->setText(qstring(SettingsTexts::screenLockCaption(snapshot.settings.keepsScreenUnlocked)));

  const auto limit = snapshot.settings.deviceLimit;
  const int index = deviceLimit_->findData(QVariant::fromValue<qlonglong>(limit));
  deviceLimit_->setCurrentIndex(index >= 0 ? index : 0);
  deviceLimitCaption_->setText(qstring(SettingsTexts::deviceLimitCaption(limit)));

  state_->setText(qstring(snapshot.statusTitle()));
  connected_->setText(QString::number(snapshot.connectedClients));
  sessions_->setText(QString::number(snapshot.activeSessions));
  serviceCaption_->setText(qstring(SettingsTexts::serviceCaption(snapshot.activeSessions)));
}

}  // namespace qv::app
