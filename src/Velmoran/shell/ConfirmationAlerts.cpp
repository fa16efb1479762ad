// Alerts on Qt's main thread for the owner's questions about managed processes and AI tool profiles.
#include "Velmoran/shell/ConfirmationAlerts.h"

#include <asio/this_coro.hpp>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>

#include "AIService/UserProfiles.h"
#include "Velmoran/app/OwnerQuestionTexts.h"
#include "processes/ManagedDefinitionReview.h"
#include "processes/OrphanRecovery.h"

namespace qv::app {

namespace {

// An application-modal alert of its own, in front of other windows, whose texts are never read as markup.
void prepare(QMessageBox& alert, const OwnerAlertText& text) {
  alert.setWindowTitle("Quorvantel Agent");
  alert.setWindowModality(Qt::ApplicationModal);
  alert.setWindowFlag(Qt::WindowStaysOnTopHint);
  alert.setTextFormat(Qt::PlainText);
  alert.setText(QString::fromStdString(text.title));
  alert.setInformativeText(QString::fromStdString(text.informative));
  // The informative text's label takes no format of the alert's own.
  for (auto* label : alert.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

void runInFront(QMessageBox& alert) {
  alert.show();
  alert.raise();
  alert.activateWindow();
  alert.exec();
}

// A warning whose refusing button is the default (Return) and the escape; true only for the consenting one.
bool askConsent(const OwnerAlertText& text, const char* refusing, const char* consenting) {
  QMessageBox alert(QMessageBox::Warning, "", "");
  prepare(alert, text);
  auto* refuse = alert.addButton(refusing, QMessageBox::RejectRole);
  auto* consent = alert.addButton(consenting, QMessageBox::AcceptRole);
  alert.setDefaultButton(refuse);
  alert.setEscapeButton(refuse);
  runInFront(alert);
  return alert.clickedButton() == consent;
}

// Runs `ask` on the main thread and gives its answer to the calling coroutine on its own executor.
template <class T, class Ask>
concurrency::Async<T> onMainThread(Ask ask) {
  auto executor = co_await asio::this_coro::executor;
  auto posting = [ask = std::move(ask)](concurrency::Waiter<T> waiter) mutable {
    auto held = std::make_shared<concurrency::Waiter<T>>(std::move(waiter));
    QMetaObject::invokeMethod(
        qApp, [held, ask]() { held->resume(ask()); }, Qt::QueuedConnection);
  };
  co_return co_await concurrency::suspend<T>(executor, std::move(posting));
}

class AlertDefinitions final : public processes::ManagedDefinitionConfirming {
 public:
  concurrency::Async<bool> confirm(processes::ManagedDefinitionReview review) override {
    auto asking = [review] { return askToAllowDefinition(review); };
    co_return co_await onMainThread<bool>(std::move(asking));
  }
};

class AlertProfiles final : public ai::ProfileInstallConfirming {
 public:
  concurrency::Async<bool> confirmInstall(std::string name, std::string commandLine) override {
    auto asking = [name = std::move(name), commandLine = std::move(commandLine)] {
      return askToInstallProfile(name, commandLine);
    };
    co_return co_await onMainThread<bool>(std::move(asking));
  }
};

}  // namespace

bool askToAllowDefinition(const processes::ManagedDefinitionReview& review) {
  return askConsent(definitionAlertText(review), "Do not allow", "Allow");
}

OrphanChoice askAboutOrphan(std::string_view name, domain::ProcessID pid) {
  QMessageBox alert(QMessageBox::Information, "", "");
  prepare(alert, orphanAlertText(name, pid));
  auto* take = alert.addButton("Take it over", QMessageBox::AcceptRole);
  auto* leave = alert.addButton("Leave it be", QMessageBox::RejectRole);
  auto* terminate = alert.addButton("Terminate", QMessageBox::DestructiveRole);
  alert.setDefaultButton(take);
  alert.setEscapeButton(leave);
  runInFront(alert);
  if (alert.clickedButton() == take) return OrphanChoice::takeOver;
  if (alert.clickedButton() == terminate) return OrphanChoice::terminate;
  return OrphanChoice::leave;
}

bool askToInstallProfile(std::string_view name, std::string_view commandLine) {
  return askConsent(profileAlertText(name, commandLine), "Do not install", "Install");
}

OwnerQuestions desktopOwnerQuestions() {
  OwnerQuestions questions;
  questions.profiles = std::make_shared<AlertProfiles>();
  questions.definitions = std::make_shared<AlertDefinitions>();
  questions.orphans = [](processes::OrphanedProcess orphan) -> concurrency::Async<OrphanChoice> {
    auto asking = [name = orphan.name, pid = orphan.pid] { return askAboutOrphan(name, pid); };
    co_return co_await onMainThread<OrphanChoice>(std::move(asking));
  };
  return questions;
}

}  // namespace qv::app
