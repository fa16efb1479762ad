// The Sessions section.
#include "Velmoran/shell/settings/SessionsSettingsView.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <fmt/format.h>

#include "Velmoran/model/AgentModel.h"
#include "Velmoran/model/SettingsTexts.h"
#include "Velmoran/model/TerminalHandoffs.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

SessionsSettingsView::SessionsSettingsView(SettingsParts parts, QWidget* parent)
    : SettingsSection(std::move(parts), parent) {
  setObjectName("sessionsSection");
  auto* outer = columnLayout(this, 0);
  empty_ = new EmptyState(this);
  empty_->set("terminal", "No sessions",
              "Terminals opened from devices show up here. They keep running even when the app is closed.");
  outer->addWidget(empty_, 1);

  auto* scroll = scrollArea(this);
  list_ = scroll;
  auto* column = scrolledColumn(scroll, 8, 12);
  auto* content = column->parentWidget();
  terminalRows_ = nestedColumn(column, 8);
  aiTitle_ = headlineLabel("AI sessions", content);
  column->addWidget(aiTitle_);
  aiRows_ = nestedColumn(column, 8);
  column->addStretch(1);
  outer->addWidget(scroll, 1);

  otherVersion_ = new QWidget(this);
  auto* boxColumn = columnLayout(otherVersion_, 2, 12);
  auto* boxLine = new QHBoxLayout();
  otherVersionLine_ = new SymbolLabel(otherVersion_);
  otherVersionLine_->setObjectName("otherVersion");
  boxLine->addWidget(otherVersionLine_, 1);
  auto* endThem = actionButton("End them", otherVersion_);
  boxLine->addWidget(endThem);
  boxColumn->addLayout(boxLine);
  boxColumn->addWidget(captionLabel("They were started before an update that changed how the agent keeps sessions, and "
                                    "devices no longer see them.",
                                    otherVersion_));
  outer->addWidget(otherVersion_);
  outer->addWidget(horizontalRule(this));

  auto* settings = new QWidget(this);
  auto* settingsColumn = columnLayout(settings, 4, 12);
  auto* form = new QFormLayout();
  timeout_ = new QComboBox(settings);
  timeout_->setObjectName("idleTimeout");
  for (const auto& choice : SettingsTexts::idleTimeoutChoices()) {
    timeout_->addItem(qstring(choice.text), QVariant::fromValue<qlonglong>(choice.seconds));
  }
  form->addRow("End forgotten sessions", timeout_);
  settingsColumn->addLayout(form);
  settingsColumn->addWidget(captionLabel("A session with a running process is not ended by the timer: a build that takes "
                                         "hours must not be interrupted.",
                                         settings));
  outer->addWidget(settings);

  const auto bar = footBar(outer);
  closeAll_ = bar.button("Close all");
  bar.row->addStretch(1);
  count_ = captionLabel("", bar.widget);
  count_->setObjectName("sessionCount");
  count_->setWordWrap(false);
  bar.row->addWidget(count_);

  connect(timeout_, &QComboBox::activated, this, [this](int index) {
    const auto seconds = timeout_->itemData(index).toLongLong();
    parts_.front->setTerminalIdleTimeout(seconds > 0 ? IdleTimeout(std::chrono::duration<double>(seconds)) : std::nullopt);
  });
  connect(closeAll_, &QPushButton::clicked, this, [this] {
    auto model = parts_.model;
    tasks_.run(std::function<concurrency::Async<void>()>([model] { return model->closeAllTerminalSessions(); }));
  });
  connect(endThem, &QPushButton::clicked, this, [this] {
    SettingsConfirmation question;
    question.title = "End sessions of another agent version?";
    question.message = "Their programs get the signal a closed terminal window sends.";
    question.destructiveButton = "End them";
    if (!parts_.desktop->confirm(this, question)) return;
    auto model = parts_.model;
    tasks_.run(std::function<concurrency::Async<void>()>([model] { return model->endPreviousHolders(); }));
  });
  handoffTimer_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(handoffRefresh));
  connect(&handoffTimer_, &QTimer::timeout, this, [this] { refreshHandoffs(); });
  rebuild();
}

void SessionsSettingsView::appeared() {
  auto model = parts_.model;
  tasks_.whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)>(
      [model](concurrency::CancelToken) { return model->observeTerminalSessions(); }));
  refreshHandoffs();
  handoffTimer_.start();
}

void SessionsSettingsView::disappeared() {
  handoffTimer_.stop();
  handoffsLoading_ = false;
}

void SessionsSettingsView::refreshHandoffs() {
  if (!parts_.handoffs || handoffsLoading_) return;
  handoffsLoading_ = true;
  tasks_.whileShown<std::vector<ai::TerminalHandoffOption>>(
      [handoffs = parts_.handoffs](concurrency::CancelToken) { return handoffs->options(); },
      [this](std::vector<ai::TerminalHandoffOption> options) {
        handoffsLoading_ = false;
        renderHandoffs(std::move(options));
      });
}

void SessionsSettingsView::renderHandoffs(std::vector<ai::TerminalHandoffOption> options) {
  handoffsLoading_ = false;
  if (options == handoffs_ && built_) return;
  handoffs_ = std::move(options);
  rebuild();
}

void SessionsSettingsView::render(const AgentSnapshot& snapshot) {
  SettingsSection::render(snapshot);
  const auto choice = SettingsTexts::idleTimeoutChoice(snapshot.settings.idleTimeout);
  timeout_->setCurrentIndex(choice ? timeout_->findData(QVariant::fromValue<qlonglong>(*choice)) : -1);
  if (built_ && snapshot.terminalSessions == sessions_ && snapshot.previousHolders == holders_) {
    count_->setText(qstring(SettingsTexts::sessionCountLine(sessions_)));
    return;
  }
  sessions_ = snapshot.terminalSessions;
  holders_ = snapshot.previousHolders;
  rebuild();
}

void SessionsSettingsView::rebuild() {
  built_ = true;
  std::vector<ai::TerminalHandoffOption> live;
  for (const auto& option : handoffs_)
    if (option.isLive) live.push_back(option);
  const bool empty = sessions_.empty() && live.empty();
  empty_->setVisible(empty);
  list_->setVisible(!empty);
  clearLayout(terminalRows_);
  for (const auto& session : sessions_) terminalRows_->addWidget(terminalRow(session));
  aiTitle_->setVisible(!live.empty());
  clearLayout(aiRows_);
  for (const auto& option : live) aiRows_->addWidget(aiRow(option));

  std::int64_t previous = 0;
  for (const auto& holder : holders_) previous += holder.sessions;
  otherVersion_->setVisible(!holders_.empty());
  otherVersionLine_->set(fmt::format("Sessions of another agent version: {}", previous), "clock.arrow.circlepath",
                         QColor(60, 60, 60));
  closeAll_->setEnabled(!sessions_.empty());
  count_->setText(qstring(SettingsTexts::sessionCountLine(sessions_)));
}

QWidget* SessionsSettingsView::terminalRow(const contracts::TerminalSessionDTO& session) {
  using Kind = contracts::TerminalSessionStateDTO::Kind;
  const bool running = session.state.kind == Kind::running;
  auto* row = new QWidget(this);
  row->setObjectName(QString("terminal:") + qstring(session.id.text()));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(10);
  line->addWidget(symbolLabel(running ? "terminal.fill" : "terminal", running ? ShellColor::green() : ShellColor::secondary(), row));
  auto* texts = new QWidget(row);
  auto* column = columnLayout(texts, 1);
  column->addWidget(plainLabel(session.title, texts));
  auto* status = captionLabel(
      SettingsTexts::terminalStatusLine(session, parts_.formats.relative(session.lastActivityAt, parts_.formats.now())),
      texts);
  status->setObjectName("status");
  column->addWidget(status);
  line->addWidget(texts, 1);
  auto* size = captionLabel(SettingsTexts::terminalSizeText(session), row, QColor(160, 160, 160));
  size->setWordWrap(false);
  size->setObjectName("size");
  line->addWidget(size);
  auto* close = actionButton("Close", row);
  line->addWidget(close);
  connect(close, &QPushButton::clicked, close, [this, id = domain::TerminalSessionID{session.id}] {
    auto model = parts_.model;
    tasks_.run(std::function<concurrency::Async<void>()>([model, id] { return model->closeTerminalSession(id); }));
  });
  return row;
}

QWidget* SessionsSettingsView::aiRow(const ai::TerminalHandoffOption& option) {
  auto* row = new QWidget(this);
  row->setObjectName(QString("ai:") + qstring(option.title));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(10);
  line->addWidget(symbolLabel("sparkles", ShellColor::green(), row));
  auto* texts = new QWidget(row);
  auto* column = columnLayout(texts, 1);
  column->addWidget(plainLabel(option.title, texts));
  column->addWidget(captionLabel(option.toolDisplayName, texts));
  if (option.obstacle) {
    auto* obstacle = captionLabel(std::string(ai::obstacleText(*option.obstacle)), texts);
    obstacle->setObjectName("obstacle");
    column->addWidget(obstacle);
  } else if (refused_ == option.id) {
    auto* refused = captionLabel(std::string(ai::toolDidNotExitText), texts, ShellColor::orange());
    refused->setObjectName("refused");
    column->addWidget(refused);
  }
  line->addWidget(texts, 1);
  auto* move = actionButton("Continue in Terminal", row);
  move->setEnabled(!option.obstacle);
  line->addWidget(move);
  connect(move, &QPushButton::clicked, move, [this, id = option.id] {
    tasks_.run<bool>([handoffs = parts_.handoffs, id] { return handoffs->continueInTerminal(id); },
                     [this, id](bool moved) {
                       refused_ = moved ? std::nullopt : std::optional<domain::AISessionID>(id);
                       built_ = false;
                       refreshHandoffs();
                       rebuild();
                     });
  });
  return row;
}

}  // namespace qv::app
