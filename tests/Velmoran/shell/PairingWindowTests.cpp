// The pairing window drawn from snapshots: its steps, the countdown and the automatic refresh of an
// expired code, the word check, the outcome, and the QR code read back by a scanner.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>

#include "SecurityKit/ChannelFingerprint.h"
#include "Velmoran/app/TerminalQr.h"
#include "Velmoran/shell/PairingWindow.h"
#include "Velmoran/shell/ShellTestSupport.h"

namespace qv::app {
namespace {

using std::chrono::milliseconds;
using testing::RecordingFrontEnd;
using testing::showsLabel;
using testing::shownButton;

// An invitation-sized text: "quorvantel1:" and base64, as long as one that names rendezvous nodes.
std::string invitationText(std::size_t length) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = "quorvantel1:";
  for (std::size_t index = 0; text.size() < length; ++index) text += alphabet[(index * 7 + index / 3) % 64];
  return text + "==";
}

struct PairingWindowTest : ::testing::Test {
  void SetUp() override {
    testing::application();
    window = std::make_unique<PairingWindow>(model, [this] { return now; });
  }
  void show(const PairingView& pairing) {
    AgentSnapshot snapshot;
    snapshot.status = AgentStatusCase::ready{4242};
    snapshot.pairing = pairing;
    window->render(snapshot);
  }
  QString countdown() const {
    auto* label = window->findChild<SymbolLabel*>("countdown");
    return label && label->isVisibleTo(window.get()) ? label->text()->text() : QString();
  }
  QAbstractButton* pairButton() const { return window->findChild<QAbstractButton*>("confirmPairing"); }

  Timestamp now = timestampFromMicroseconds(1'700'000'000'000'000);
  std::shared_ptr<RecordingFrontEnd> model = std::make_shared<RecordingFrontEnd>();
  std::unique_ptr<PairingWindow> window;
};

TEST_F(PairingWindowTest, OfferWithoutACodeCreatesOne) {
  show({});
  EXPECT_TRUE(showsLabel(window.get(), "The code appears here. It lasts a few minutes and works once."));
  shownButton(window.get(), "Create a code")->click();
  EXPECT_EQ(model->count("createInvitation"), 1);
  EXPECT_EQ(window->qrCode(), nullptr);
}

TEST_F(PairingWindowTest, TheFullInvitationScansBackFromTheWindowAndCopiesAsText) {
  PairingView pairing;
  pairing.invitationCode = invitationText(900);
  pairing.invitationExpiresAt = now + std::chrono::seconds(179);
  show(pairing);
  ASSERT_NE(window->qrCode(), nullptr);
  EXPECT_GT(qrMatrix(*pairing.invitationCode, QrCorrection::medium)->size, 77) << "a large version holds it";
  EXPECT_GE(window->qrCode()->width(), 2 * (qrMatrix(*pairing.invitationCode, QrCorrection::medium)->size + 8));

  // What the window draws, margin included, reads back as the invitation.
  window->show();
  testing::pump();
  auto* frame = window->findChild<QWidget*>("qrFrame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(testing::scanQr(frame->grab().toImage()), *pairing.invitationCode);

  EXPECT_EQ(countdown(), "Valid for another 2 min 59 s");
  shownButton(window.get(), "Copy the code")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *pairing.invitationCode);
  shownButton(window.get(), "Refresh the code")->click();
  EXPECT_EQ(model->count("createInvitation"), 1);
  // The code's text is cut in the middle to three lines.
  auto text = window->findChild<QPlainTextEdit*>("codeText")->toPlainText();
  EXPECT_TRUE(text.startsWith("quorvantel1:"));
  EXPECT_TRUE(text.contains(QChar(0x2026)));
  EXPECT_TRUE(text.endsWith("=="));
}

TEST_F(PairingWindowTest, ACodeTooLongForAnyQrVersionStillShowsItsTextAndCopies) {
  PairingView pairing;
  pairing.invitationCode = invitationText(3000);
  pairing.invitationExpiresAt = now + std::chrono::seconds(45);
  show(pairing);
  EXPECT_EQ(window->qrCode(), nullptr);
  EXPECT_TRUE(showsLabel(window.get(), "The code was not drawn"));
  EXPECT_EQ(countdown(), "Valid for another 45 s");
  shownButton(window.get(), "Copy the code")->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *pairing.invitationCode);

  // The next code that fits is drawn again.
  pairing.invitationCode = invitationText(300);
  show(pairing);
  EXPECT_NE(window->qrCode(), nullptr);
  EXPECT_FALSE(showsLabel(window.get(), "The code was not drawn"));
}

TEST_F(PairingWindowTest, AnExpiredCodeRefreshesOnceAtATimeAndOnlyFromTheOffer) {
  PairingView pairing;
  pairing.invitationCode = invitationText(200);
  pairing.invitationExpiresAt = now + milliseconds(600);
  show(pairing);
  window->tick();
  EXPECT_EQ(countdown(), "The code expired, refreshing\u2026") << "0.6 s left truncates to none";
  EXPECT_EQ(model->count("createInvitation"), 0) << "not before the expiry itself";

  now += milliseconds(600);
  window->tick();
  EXPECT_EQ(model->count("createInvitation"), 1);
  EXPECT_TRUE(window->isRefreshing());
  now += milliseconds(1000);
  window->tick();
  window->tick();
  EXPECT_EQ(model->count("createInvitation"), 1) << "one refresh at a time";

  // The attempt ends without a new code (the agent was not ready): the next tick tries again.
  ASSERT_EQ(model->pendingInvitations.size(), 1u);
  model->pendingInvitations.front()();
  EXPECT_FALSE(window->isRefreshing());
  window->tick();
  EXPECT_EQ(model->count("createInvitation"), 2);
  model->pendingInvitations.back()();

  // While the words are checked or an outcome shows, an expired code is left alone.
  for (auto step : {PairingStep::awaitingConfirmation, PairingStep::failed}) {
    pairing.step = step;
    pairing.failure = "invitationExpired";
    show(pairing);
    window->tick();
    EXPECT_EQ(model->count("createInvitation"), 2);
  }
}

TEST_F(PairingWindowTest, ACodeWithoutExpiryShowsNoCountdownAndNeverRefreshes) {
  PairingView pairing;
  pairing.invitationCode = invitationText(200);
  show(pairing);
  now += std::chrono::hours(1);
  window->tick();
  EXPECT_NE(window->qrCode(), nullptr);
  EXPECT_EQ(countdown(), QString());
  EXPECT_EQ(model->count("createInvitation"), 0);
}

TEST_F(PairingWindowTest, TheWordCheckEnablesPairOnlyAfterTheTickAndBeforeTheAgentConfirmed) {
  PairingView pairing;
  pairing.step = PairingStep::awaitingConfirmation;
  pairing.clientName = "Anna's phone";
  pairing.fingerprint = security::ChannelFingerprint::fromDigest(qv::Bytes(std::vector<std::uint8_t>(32, 7)), 7);
  show(pairing);
  EXPECT_TRUE(showsLabel(window.get(), "Check the words"));
  EXPECT_TRUE(
      showsLabel(window.get(), "\u201cAnna's phone\u201d asks for access. Both screens must show the same words."));
  EXPECT_TRUE(showsLabel(window.get(), "Waiting for confirmation on the device"));
  const auto& symbols = pairing.fingerprint->symbols;
  ASSERT_EQ(symbols.size(), 7u);
  EXPECT_TRUE(showsLabel(window.get(), qstring(symbols.front().name)));
  EXPECT_TRUE(window->findChild<QWidget*>("fingerprint")->accessibleName().startsWith(
      "Fingerprint: " + qstring(symbols[0].name) + ", " + qstring(symbols[1].name)));
  EXPECT_FALSE(pairButton()->isEnabled());

  auto* match = shownButton(window.get(), "The words on both screens match");
  match->click();
  EXPECT_TRUE(pairButton()->isEnabled());
  pairButton()->click();
  EXPECT_EQ(model->count("confirmPairing"), 1);

  pairing.agentConfirmed = true;
  pairing.clientConfirmed = true;
  show(pairing);
  EXPECT_FALSE(pairButton()->isEnabled()) << "the agent's confirmation is recorded";
  EXPECT_TRUE(showsLabel(window.get(), "The device already confirmed the match"));

  pairing.agentConfirmed = false;
  show(pairing);
  EXPECT_TRUE(pairButton()->isEnabled());
  match->click();
  EXPECT_FALSE(pairButton()->isEnabled()) << "the tick taken back";

  shownButton(window.get(), "They do not match")->click();
  EXPECT_EQ(model->count("rejectPairing"), 1);

  // A new word check starts without the tick.
  show({});
  match->click();
  show(pairing);
  EXPECT_FALSE(pairButton()->isEnabled());
}

TEST_F(PairingWindowTest, OutcomesCloseWithTheReset) {
  window->show();
  PairingView pairing;
  pairing.step = PairingStep::failed;
  pairing.failure = "rejectedByUser";
  show(pairing);
  EXPECT_TRUE(showsLabel(window.get(), "Pairing did not happen"));
  EXPECT_TRUE(showsLabel(window.get(), "Pairing was cancelled."));

  pairing.step = PairingStep::paired;
  pairing.pairedDevice = domain::DeviceID("phone");
  show(pairing);
  EXPECT_TRUE(showsLabel(window.get(), "The device is paired"));
  EXPECT_TRUE(showsLabel(window.get(), "From now on it connects by itself, without a code."));
  shownButton(window.get(), "Close")->click();
  EXPECT_EQ(model->count("endPairing"), 1);
  EXPECT_FALSE(window->isVisible());

  // Closing the window any other way resets nothing.
  window->show();
  window->close();
  EXPECT_EQ(model->count("endPairing"), 1);
}

}  // namespace
}  // namespace qv::app
