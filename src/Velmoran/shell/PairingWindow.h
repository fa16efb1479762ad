// The window "Pair a device": the offer of a one-time code (QR code and text, with its countdown and the
// automatic refresh of an expired code), the check of the words both screens show, and the outcome.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "Velmoran/model/AgentFrontEnd.h"
#include "Velmoran/shell/ShellWidgets.h"
#include "core/Time.h"

class QHBoxLayout;

namespace qv::app {

class PairingWindow final : public QDialog {
 public:
  static constexpr int contentWidth = 580;
  static constexpr int qrSide = 260;

  using Now = std::function<Timestamp()>;
  PairingWindow(std::shared_ptr<AgentFrontEnd> model, Now now = [] { return SystemClock::shared().now(); },
                QWidget* parent = nullptr);

  void render(const AgentSnapshot& snapshot);
  // One second of the offer's clock: reads the time, redraws the countdown and refreshes an expired code.
  void tick();
  // An automatic refresh of an expired code is under way.
  bool isRefreshing() const { return refreshing_->load(); }
  // The QR code drawn for the current code; none without a code or when it could not be drawn.
  const QImage* qrCode() const { return qr_ ? &*qr_ : nullptr; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildOffer();
  QWidget* buildCheck();
  QWidget* buildOutcome();
  void renderOffer(const PairingView& pairing);
  void renderCheck(const PairingView& pairing);
  void renderOutcome(const PairingView& pairing);
  void renderCountdown();
  void refreshIfExpired();
  void updateTimer();
  void copyCode();

  std::shared_ptr<AgentFrontEnd> model_;
  Now clock_;
  PairingView shown_;
  std::optional<PairingStep> shownStep_;
  Timestamp now_;
  std::shared_ptr<std::atomic<bool>> refreshing_ = std::make_shared<std::atomic<bool>>(false);
  bool hasRead_ = false;
  std::optional<std::string> drawnCode_;
  std::optional<QImage> qr_;
  QTimer ticker_;

  QStackedWidget* steps_;
  // Offer.
  QWidget* offer_;
  QWidget* noCode_;
  QPushButton* create_;
  QWidget* withCode_;
  QLabel* qrLabel_;
  SymbolLabel* countdown_;
  QPlainTextEdit* codeText_;
  // Word check.
  QWidget* check_;
  QLabel* checkIntro_;
  QWidget* strip_;
  QHBoxLayout* stripRow_;
  SymbolLabel* deviceState_;
  QCheckBox* wordsMatch_;
  QPushButton* pair_;
  // Outcome.
  QWidget* outcome_;
  SymbolLabel* outcomeTitle_;
  QPushButton* close_;
  QLabel* outcomeText_;
};

}  // namespace qv::app
