// The pairing window's three steps.
#include "Velmoran/shell/PairingWindow.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Velmoran/shell/QrImage.h"
#include "Velmoran/shell/ShellTexts.h"
#include "Velmoran/shell/SymbolIcons.h"

namespace qv::app {

namespace {

constexpr int codeLines = 3;

// Plain text: the word check names the device in its own words, which are never read as markup.
QLabel* secondaryText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  styleSecondary(label);
  return label;
}

// The code cut in the middle when it needs more than `lines` lines of `perLine` characters.
QString middleTruncated(const std::string& code, int perLine, int lines) {
  const QString text = qstring(code);
  const qsizetype limit = static_cast<qsizetype>(perLine) * lines;
  if (perLine < 4 || text.size() <= limit) return text;
  const qsizetype head = (limit - 1) / 2;
  const qsizetype tail = limit - 1 - head;
  return text.left(head) + QChar(0x2026) + text.right(tail);
}

}  // namespace

PairingWindow::PairingWindow(std::shared_ptr<AgentFrontEnd> model, Now now, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), clock_(std::move(now)), now_(clock_()) {
  setWindowTitle("Pair a device");
  auto* frame = columnLayout(this, 16, 24);
  frame->setSizeConstraint(QLayout::SetFixedSize);
  steps_ = new QStackedWidget(this);
  // Wider only for a code so large that it needs more than its usual frame.
  steps_->setMinimumWidth(contentWidth);
  frame->addWidget(steps_);
  offer_ = buildOffer();
  check_ = buildCheck();
  outcome_ = buildOutcome();
  steps_->addWidget(offer_);
  steps_->addWidget(check_);
  steps_->addWidget(outcome_);

  ticker_.setInterval(1000);
  ticker_.setTimerType(Qt::PreciseTimer);
  connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });

  render(*model_->snapshot());
}

QWidget* PairingWindow::buildOffer() {
  auto* page = new QWidget(this);
  auto* column = columnLayout(page, 16);
  auto* title = new QLabel("Pair a device", page);
  styleTitle(title);
  column->addWidget(title);

  noCode_ = new QWidget(page);
  auto* noCode = columnLayout(noCode_, 16);
  noCode->addWidget(secondaryText("The code appears here. It lasts a few minutes and works once.", noCode_));
  auto* create = create_ = new QPushButton("Create a code", noCode_);
  create->setObjectName("createCode");
  noCode->addWidget(create, 0, Qt::AlignLeft);
  connect(create, &QPushButton::clicked, this, [this] { model_->createInvitation(); });
  column->addWidget(noCode_);

  withCode_ = new QWidget(page);
  auto* withCode = columnLayout(withCode_, 16);
  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  // The white margin stays white in a dark theme too, so the quiet zone stays light.
  auto* qrFrame = new QWidget(withCode_);
  qrFrame->setObjectName("qrFrame");
  qrFrame->setAutoFillBackground(true);
  QPalette white = qrFrame->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  qrFrame->setPalette(white);
  auto* qrBox = new QVBoxLayout(qrFrame);
  qrBox->setContentsMargins(12, 12, 12, 12);
  qrLabel_ = new QLabel(qrFrame);
  qrLabel_->setObjectName("qrCode");
  qrLabel_->setAlignment(Qt::AlignCenter);
  qrLabel_->setMinimumSize(qrSide, qrSide);
  qrLabel_->setAccessibleName("QR code of the pairing invitation");
  qrBox->addWidget(qrLabel_);
  row->addWidget(qrFrame, 0, Qt::AlignTop);

  auto* side = new QVBoxLayout;
  side->setSpacing(8);
  side->addWidget(new QLabel("Point your phone\u2019s camera at the code", withCode_));
  auto* byHand = secondaryText("Or copy the code and paste it on the device by hand.", withCode_);
  styleCaption(byHand, ShellColor::secondary());
  side->addWidget(byHand);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* copy = new QPushButton("Copy the code", withCode_);
  auto* refresh = new QPushButton("Refresh the code", withCode_);
  copy->setAutoDefault(false);
  refresh->setAutoDefault(false);
  buttons->addWidget(copy);
  buttons->addWidget(refresh);
  buttons->addStretch(1);
  side->addLayout(buttons);
  countdown_ = new SymbolLabel(withCode_);
  countdown_->setObjectName("countdown");
  side->addWidget(countdown_);
  side->addStretch(1);
  row->addLayout(side, 1);
  withCode->addLayout(row);
  connect(copy, &QPushButton::clicked, this, [this] { copyCode(); });
  connect(refresh, &QPushButton::clicked, this, [this] { model_->createInvitation(); });

  codeText_ = new QPlainTextEdit(withCode_);
  codeText_->setObjectName("codeText");
  codeText_->setReadOnly(true);
  codeText_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  codeText_->setWordWrapMode(QTextOption::WrapAnywhere);
  codeText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(9);
  codeText_->setFont(mono);
  codeText_->document()->setDocumentMargin(8);
  // Three whole lines: the document's margins and the frame come on top of the lines themselves.
  const QFontMetrics codeMetrics(mono);
  codeText_->setFixedHeight(codeMetrics.lineSpacing() * codeLines + codeMetrics.descent() + 2 * 8 +
                            2 * codeText_->frameWidth() + 4);
  withCode->addWidget(codeText_);
  column->addWidget(withCode_);
  column->addStretch(1);
  return page;
}

QWidget* PairingWindow::buildCheck() {
  auto* page = new QWidget(this);
  auto* column = columnLayout(page, 16);
  auto* header = new QVBoxLayout;
  header->setSpacing(4);
  auto* title = new QLabel("Check the words", page);
  styleTitle(title);
  header->addWidget(title);
  checkIntro_ = secondaryText({}, page);
  checkIntro_->setObjectName("checkIntro");
  header->addWidget(checkIntro_);
  column->addLayout(header);

  strip_ = new QWidget(page);
  strip_->setObjectName("fingerprint");
  strip_->setAutoFillBackground(true);
  QPalette palette = strip_->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::AlternateBase));
  strip_->setPalette(palette);
  stripRow_ = new QHBoxLayout(strip_);
  stripRow_->setContentsMargins(0, 14, 0, 14);
  stripRow_->setSpacing(10);
  column->addWidget(strip_);

  deviceState_ = new SymbolLabel(page);
  deviceState_->setObjectName("deviceState");
  styleCaption(deviceState_->text(), ShellColor::secondary());
  column->addWidget(deviceState_);
  wordsMatch_ = new QCheckBox("The words on both screens match", page);
  column->addWidget(wordsMatch_);
  auto* row = new QHBoxLayout;
  auto* differ = new QPushButton("They do not match", page);
  differ->setAutoDefault(false);
  QPalette destructive = differ->palette();
  destructive.setColor(QPalette::ButtonText, ShellColor::red());
  differ->setPalette(destructive);
  pair_ = new QPushButton("Pair", page);
  pair_->setObjectName("confirmPairing");
  row->addWidget(differ);
  row->addStretch(1);
  row->addWidget(pair_);
  column->addLayout(row);
  column->addStretch(1);

  connect(wordsMatch_, &QCheckBox::toggled, this, [this](bool checked) {
    hasRead_ = checked;
    renderCheck(shown_);
  });
  connect(differ, &QPushButton::clicked, this, [this] { model_->rejectPairing(); });
  connect(pair_, &QPushButton::clicked, this, [this] { model_->confirmPairing(); });
  return page;
}

QWidget* PairingWindow::buildOutcome() {
  auto* page = new QWidget(this);
  auto* column = columnLayout(page, 12);
  outcomeTitle_ = new SymbolLabel(page);
  outcomeTitle_->setObjectName("outcomeTitle");
  styleTitle(outcomeTitle_->text());
  column->addWidget(outcomeTitle_);
  outcomeText_ = secondaryText({}, page);
  outcomeText_->setObjectName("outcomeText");
  column->addWidget(outcomeText_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = close_ = new QPushButton("Close", page);
  close->setObjectName("closePairing");
  row->addWidget(close);
  column->addLayout(row);
  column->addStretch(1);
  connect(close, &QPushButton::clicked, this, [this] {
    // The only control that resets the pairing; closing the window otherwise leaves it as it is.
    model_->endPairing();
    accept();
  });
  return page;
}

void PairingWindow::render(const AgentSnapshot& snapshot) {
  const PairingView& pairing = snapshot.pairing;
  const bool stepChanged = shownStep_ != pairing.step;
  if (stepChanged && pairing.step == PairingStep::awaitingConfirmation) {
    hasRead_ = false;
    wordsMatch_->setChecked(false);
  }
  if (stepChanged && pairing.step == PairingStep::idle) {
    refreshing_->store(false);
    now_ = clock_();
  }
  shownStep_ = pairing.step;
  shown_ = pairing;
  switch (pairing.step) {
    case PairingStep::idle:
      steps_->setCurrentWidget(offer_);
      renderOffer(pairing);
      break;
    case PairingStep::awaitingConfirmation:
      steps_->setCurrentWidget(check_);
      renderCheck(pairing);
      break;
    case PairingStep::paired:
    case PairingStep::failed:
      steps_->setCurrentWidget(outcome_);
      renderOutcome(pairing);
      break;
  }
  // Return triggers the step's main button.
  if (pairing.step == PairingStep::idle && !pairing.invitationCode) create_->setDefault(true);
  if (pairing.step == PairingStep::awaitingConfirmation) pair_->setDefault(true);
  if (pairing.step == PairingStep::paired || pairing.step == PairingStep::failed) close_->setDefault(true);
  updateTimer();
}

void PairingWindow::renderOffer(const PairingView& pairing) {
  const bool hasCode = pairing.invitationCode.has_value();
  noCode_->setVisible(!hasCode);
  withCode_->setVisible(hasCode);
  if (!hasCode) {
    drawnCode_.reset();
    qr_.reset();
    return;
  }
  if (drawnCode_ != pairing.invitationCode) {
    drawnCode_ = pairing.invitationCode;
    qr_ = qrImage(*pairing.invitationCode, qrSide);
    if (qr_) {
      // Shown pixel for pixel: a large version keeps whole pixels per module.
      qrLabel_->setFixedSize(std::max(qrSide, qr_->width()), std::max(qrSide, qr_->height()));
      qrLabel_->setPixmap(QPixmap::fromImage(*qr_));
    } else {
      qrLabel_->setPixmap({});
      qrLabel_->setText("The code was not drawn");
    }
    const QFontMetrics metrics(codeText_->font());
    const int perLine = (contentWidth - 2 * 8 - 8) / std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    codeText_->setPlainText(middleTruncated(*pairing.invitationCode, perLine, codeLines));
  }
  renderCountdown();
}

void PairingWindow::renderCountdown() {
  const auto line = countdownLine(shown_.invitationExpiresAt, now_);
  countdown_->setVisible(line.has_value());
  if (!line) return;
  if (line->expired) {
    countdown_->set(line->text, "clock.badge.exclamationmark", ShellColor::orange());
    styleCaption(countdown_->text(), ShellColor::orange());
  } else {
    countdown_->set(line->text, "clock", ShellColor::secondary());
    styleCaption(countdown_->text(), ShellColor::secondary());
  }
}

void PairingWindow::renderCheck(const PairingView& pairing) {
  checkIntro_->setText("\u201c" + qstring(pairing.clientName) +
                       "\u201d asks for access. Both screens must show the same words.");
  while (auto* item = stripRow_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QStringList names;
  if (pairing.fingerprint) {
    for (const auto& symbol : pairing.fingerprint->symbols) {
      auto* cell = new QWidget(strip_);
      auto* column = columnLayout(cell, 4);
      auto* emoji = new QLabel(qstring(symbol.emoji), cell);
      QFont big = emoji->font();
      big.setPointSize(34);
      emoji->setFont(big);
      emoji->setAlignment(Qt::AlignCenter);
      auto* name = new QLabel(qstring(symbol.name), cell);
      name->setAlignment(Qt::AlignCenter);
      styleCaption(name, ShellColor::secondary());
      column->addWidget(emoji);
      column->addWidget(name);
      stripRow_->addWidget(cell, 1);
      names << qstring(symbol.name);
    }
  }
  strip_->setAccessibleName("Fingerprint: " + names.join(", "));
  if (pairing.clientConfirmed) {
    deviceState_->set("The device already confirmed the match", "checkmark.circle", ShellColor::secondary());
  } else {
    deviceState_->set("Waiting for confirmation on the device", "hourglass", ShellColor::secondary());
  }
  pair_->setEnabled(hasRead_ && !pairing.agentConfirmed);
}

void PairingWindow::renderOutcome(const PairingView& pairing) {
  if (pairing.step == PairingStep::paired) {
    outcomeTitle_->set("The device is paired", "checkmark.seal.fill", ShellColor::green());
    outcomeText_->setText("From now on it connects by itself, without a code.");
  } else {
    outcomeTitle_->set("Pairing did not happen", "xmark.seal.fill", ShellColor::red());
    outcomeText_->setText(qstring(pairingOutcomeText(pairing.failure.value_or(""))));
  }
}

void PairingWindow::tick() {
  now_ = clock_();
  if (shown_.step != PairingStep::idle) return;
  renderCountdown();
  refreshIfExpired();
}

void PairingWindow::refreshIfExpired() {
  if (shown_.step != PairingStep::idle) return;
  if (!shown_.invitationExpiresAt) return;
  if (*shown_.invitationExpiresAt > now_) return;
  if (refreshing_->exchange(true)) return;
  model_->createInvitationThen([refreshing = refreshing_] { refreshing->store(false); });
}

void PairingWindow::updateTimer() {
  const bool ticking = isVisible() && shown_.step == PairingStep::idle;
  if (ticking && !ticker_.isActive()) ticker_.start();
  if (!ticking) ticker_.stop();
}

void PairingWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  now_ = clock_();
  renderCountdown();
  updateTimer();
}

void PairingWindow::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  updateTimer();
}

void PairingWindow::copyCode() {
  if (!shown_.invitationCode) return;
  auto* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qstring(*shown_.invitationCode));
}

}  // namespace qv::app
