// The alert that asks the owner before an AI tool profile is installed: only "Install" installs, Return
// refuses, its texts are never markup, and the answer reaches the waiting profile store.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "AIService/UserProfiles.h"
#include "Velmoran/shell/ConfirmationAlerts.h"
#include "Velmoran/shell/ShellTestSupport.h"
#include "support/Harness.h"

namespace qv::app {
namespace {

struct Shown {
  QString title;
  QString informative;
  QStringList buttons;
  bool markup = false;
};

// When the alert opens, records it and presses the named button (Return when none is named).
void pressOnceOpen(Shown& shown, QString button) {
  QTimer::singleShot(0, [&shown, button] {
    auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(alert, nullptr);
    shown.title = alert->text();
    shown.informative = alert->informativeText();
    for (auto* label : alert->findChildren<QLabel*>()) shown.markup |= label->textFormat() != Qt::PlainText;
    for (auto* each : alert->buttons()) shown.buttons.push_back(each->text());
    if (!button.isEmpty()) {
      for (auto* each : alert->buttons())
        if (each->text() == button) each->click();
      return;
    }
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(alert, &returnKey);
  });
}

TEST(ProfileAlert, OnlyInstallInstallsAndReturnRefuses) {
  testing::application();
  for (const auto& [button, installs] :
       {std::pair{"", false}, std::pair{"Do not install", false}, std::pair{"Install", true}}) {
    Shown shown;
    pressOnceOpen(shown, button);
    EXPECT_EQ(askToInstallProfile("<i>tool</i>", "TOKEN=x tool --run"), installs) << button;
    EXPECT_EQ(shown.title, "Install the profile \u201C<i>tool</i>\u201D?");
    EXPECT_TRUE(shown.informative.endsWith("run this on this computer:\n\nTOKEN=x tool --run"));
    // The button box lays the buttons out by role, not in the order they were added.
    shown.buttons.sort();
    EXPECT_EQ(shown.buttons, (QStringList{"Do not install", "Install"}));
    EXPECT_FALSE(shown.markup);
  }
}

TEST(ProfileAlert, TheAnswerReachesTheWaitingInstall) {
  testing::application();
  asio::io_context context;
  auto questions = desktopOwnerQuestions();
  ASSERT_TRUE(questions.profiles);
  auto asked = concurrency::testing::start(context, questions.profiles->confirmInstall("tool", "tool --run"));
  concurrency::testing::drain(context);
  Shown shown;
  pressOnceOpen(shown, "Install");
  testing::pump();
  concurrency::testing::drain(context);
  ASSERT_TRUE(asked->done());
  EXPECT_TRUE(asked->value());
}

}  // namespace
}  // namespace qv::app
