// The update group.
#include "Velmoran/shell/settings/UpdateSettingsSection.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "Velmoran/model/SettingsTexts.h"
#include "Velmoran/model/UpdateSectionActions.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

namespace State = agent::UpdateStateCase;

namespace {

QWidget* row(QWidget* parent, QHBoxLayout*& layout) {
  auto* widget = new QWidget(parent);
  layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  return widget;
}

}  // namespace

UpdateSettingsSection::UpdateSettingsSection(SettingsParts parts, QWidget* parent)
    : QGroupBox("Update", parent), parts_(std::move(parts)), tasks_(this, parts_.executor) {
  setObjectName("updateSection");
  auto* column = new QVBoxLayout(this);
  column->setSpacing(6);

  QHBoxLayout* versionRow = nullptr;
  column->addWidget(row(this, versionRow));
  versionRow->addWidget(new QLabel("Installed version", this));
  versionRow->addStretch(1);
  installed_ = plainLabel("", this);
  installed_->setObjectName("installedVersion");
  styleSecondary(installed_);
  versionRow->addWidget(installed_);

  QHBoxLayout* statusRow = nullptr;
  column->addWidget(row(this, statusRow));
  working_ = new QProgressBar(this);
  working_->setRange(0, 0);
  working_->setFixedWidth(40);
  working_->setMaximumHeight(12);
  working_->setTextVisible(false);
  statusRow->addWidget(working_);
  status_ = plainLabel("", this);
  status_->setObjectName("updateStatus");
  statusRow->addWidget(status_, 1);
  check_ = actionButton("Check now", this);
  statusRow->addWidget(check_);

  notes_ = actionButton("What has changed", this);
  notes_->setFlat(true);
  column->addWidget(notes_, 0, Qt::AlignLeft);
  failure_ = captionLabel("", this, ShellColor::orange());
  failure_->setObjectName("updateFailure");
  column->addWidget(failure_);

  QHBoxLayout* readyLayout = nullptr;
  readyRow_ = row(this, readyLayout);
  install_ = actionButton("Install\u2026", readyRow_);
  readyLayout->addWidget(install_);
  readyLayout->addStretch(1);
  atRisk_ = captionLabel("", readyRow_);
  atRisk_->setObjectName("sessionsAtRisk");
  atRisk_->setWordWrap(false);
  readyLayout->addWidget(atRisk_);
  column->addWidget(readyRow_);

  restart_ = actionButton("Restart the agent now", this);
  column->addWidget(restart_, 0, Qt::AlignLeft);

  rollBackRow_ = new QWidget(this);
  auto* rollBackColumn = columnLayout(rollBackRow_, 2);
  rollBack_ = actionButton("Roll back to the previous version", rollBackRow_);
  rollBackColumn->addWidget(rollBack_, 0, Qt::AlignLeft);
  rollBackColumn->addWidget(captionLabel("The previous version stays on the disk until the next update.", rollBackRow_));
  column->addWidget(rollBackRow_);

  connect(check_, &QPushButton::clicked, this, [this] {
    if (!parts_.checkForUpdates) return;
    tasks_.run(parts_.checkForUpdates, [this] { refresh(); });
    refresh();
  });
  connect(notes_, &QPushButton::clicked, this, [this] {
    if (auto url = AgentUpdateModel::releaseNotesURL(shown_.state)) if (auto text = url->text()) parts_.desktop->openUrl(*text);
  });
  connect(install_, &QPushButton::clicked, this, [this] { installPressed(); });
  connect(restart_, &QPushButton::clicked, this, [this] {
    if (!parts_.updates) return;
    tasks_.run(std::function<concurrency::Async<void>()>([updates = parts_.updates] { return updates->relaunch(); }),
               [this] { refresh(); });
  });
  connect(rollBack_, &QPushButton::clicked, this, [this] { rollBackPressed(); });

  poll_.setInterval(1000);
  connect(&poll_, &QTimer::timeout, this, [this] { refresh(); });
  render(shown_);
}

void UpdateSettingsSection::showEvent(QShowEvent* event) {
  QGroupBox::showEvent(event);
  refresh();
  poll_.start();
}

void UpdateSettingsSection::hideEvent(QHideEvent* event) {
  QGroupBox::hideEvent(event);
  poll_.stop();
  tasks_.hidden();
}

void UpdateSettingsSection::refresh() {
  if (!parts_.updates) return;
  tasks_.run<AgentUpdateStatus>([updates = parts_.updates] { return updates->status(); },
                                [this](AgentUpdateStatus status) { render(status); });
}

void UpdateSettingsSection::render(const AgentUpdateStatus& status) {
  shown_ = status;
  const auto version = parts_.updates ? parts_.updates->version() : std::nullopt;
  installed_->setText(qstring(
      AgentUpdateModel::currentVersionText(version, parts_.shortVersion, parts_.buildNumber).value_or("unknown")));
  working_->setVisible(status.isWorking);
  status_->setText(qstring(SettingsTexts::updateStatusText(status.state)));
  check_->setEnabled(!status.isWorking && parts_.checkForUpdates != nullptr);
  notes_->setVisible(AgentUpdateModel::releaseNotesURL(status.state).has_value());
  const auto failure = SettingsTexts::updateFailureText(status.state);
  failure_->setVisible(failure.has_value());
  failure_->setText(qstring(failure.value_or("")));
  readyRow_->setVisible(is<State::ready>(status.state));
  install_->setEnabled(!status.isWorking);
  atRisk_->setVisible(status.sessionsAtRisk >= 1);
  atRisk_->setText(qstring(fmt::format("Sessions that will end: {}", status.sessionsAtRisk)));
  restart_->setVisible(is<State::installed>(status.state));
  restart_->setEnabled(!status.isWorking);
  rollBackRow_->setVisible(status.canRollBack);
  rollBack_->setEnabled(!status.isWorking);
}

void UpdateSettingsSection::installPressed() {
  if (!parts_.updates) return;
  tasks_.run<bool>([updates = parts_.updates] { return UpdateSectionActions::installOrAsk(updates); },
                   [this](bool ask) {
                     refresh();
                     if (!ask) return;
                     SettingsConfirmation question;
                     question.title = SettingsTexts::installConfirmationTitle(AgentUpdateModel::offeredVersionText(shown_.state));
                     question.message = std::string(SettingsTexts::installConfirmationMessage);
                     question.destructiveButton = "Install and restart";
                     question.cancelButton = "Later";
                     if (!parts_.desktop->confirm(this, question)) return;
                     tasks_.run(std::function<concurrency::Async<void>()>(
                                    [updates = parts_.updates] { return updates->install(true); }),
                                [this] { refresh(); });
                   });
}

void UpdateSettingsSection::rollBackPressed() {
  if (!parts_.updates) return;
  tasks_.run<bool>([updates = parts_.updates] { return UpdateSectionActions::rollBackThenRelaunch(updates); },
                   [this](bool) { refresh(); });
}

}  // namespace qv::app
