// The alerts that ask the owner about managed processes: their buttons and answers, Return's safe
// answer, texts that are never markup, and the answer's way back to a waiting coroutine.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "Velmoran/shell/ConfirmationAlerts.h"
#include "Velmoran/shell/ShellTestSupport.h"
#include "processes/ManagedDefinitionReview.h"
#include "processes/OrphanRecovery.h"
#include "support/Harness.h"

namespace qv::app {
namespace {

processes::ManagedDefinitionReview review(std::string name) {
  return processes::ManagedDefinitionReview{
      std::move(name), "npm run dev", "/home/owner/web", {}, std::nullopt};
}

struct Seen {
  QStringList buttons;
  QString title;
  bool plainText = true;
};

// Once the alert is open: notes what it shows, then presses `button`, or Return when that is empty.
void answerAlert(Seen& seen, QString button) {
  QTimer::singleShot(0, [&seen, button] {
    auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(alert, nullptr);
    seen.title = alert->text();
    for (auto* label : alert->findChildren<QLabel*>())
      seen.plainText = seen.plainText && label->textFormat() == Qt::PlainText;
    for (auto* candidate : alert->buttons()) seen.buttons.push_back(candidate->text());
    if (button.isEmpty()) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(alert, &press);
      return;
    }
    for (auto* candidate : alert->buttons()) {
      if (candidate->text() == button) candidate->click();
    }
  });
}

TEST(ConfirmationAlerts, OnlyAllowAllowsAndReturnRefuses) {
  testing::application();
  for (const auto& [button, allowed] :
       {std::pair{"", false}, std::pair{"Do not allow", false}, std::pair{"Allow", true}}) {
    Seen seen;
    answerAlert(seen, button);
    EXPECT_EQ(askToAllowDefinition(review("<b>web</b>")), allowed) << button;
    EXPECT_EQ(seen.title, "Allow \u201C<b>web</b>\u201D to run?");
    EXPECT_TRUE(seen.plainText);
    EXPECT_EQ(seen.buttons.size(), 2);
  }
}

TEST(ConfirmationAlerts, ReturnTakesOverAProcessThePreviousRunLeft) {
  testing::application();
  const std::vector<std::pair<QString, OrphanChoice>> cases{{"", OrphanChoice::takeOver},
                                                            {"Take it over", OrphanChoice::takeOver},
                                                            {"Leave it be", OrphanChoice::leave},
                                                            {"Terminate", OrphanChoice::terminate}};
  for (const auto& [button, choice] : cases) {
    Seen seen;
    answerAlert(seen, button);
    EXPECT_EQ(askAboutOrphan("web", domain::ProcessID(321)), choice) << button.toStdString();
    EXPECT_EQ(seen.title, "\u201Cweb\u201D outlived the previous run");
  }
}

TEST(ConfirmationAlerts, AnswersReachTheWaitingCoroutine) {
  testing::application();
  asio::io_context context;
  auto questions = desktopOwnerQuestions();
  auto allowed = concurrency::testing::start(context, questions.definitions->confirm(review("web")));
  concurrency::testing::drain(context);
  Seen seen;
  answerAlert(seen, "Allow");
  testing::pump();
  concurrency::testing::drain(context);
  ASSERT_TRUE(allowed->done());
  EXPECT_TRUE(allowed->value());

  auto choice = concurrency::testing::start(
      context, questions.orphans(processes::OrphanedProcess{{}, "web", domain::ProcessID(9), {}, "web"}));
  concurrency::testing::drain(context);
  answerAlert(seen, "Terminate");
  testing::pump();
  concurrency::testing::drain(context);
  ASSERT_TRUE(choice->done());
  EXPECT_EQ(choice->value(), OrphanChoice::terminate);
}

}  // namespace
}  // namespace qv::app
