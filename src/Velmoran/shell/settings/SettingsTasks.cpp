// Tasks on the agent's executor, their results back on the user-interface thread.
#include "Velmoran/shell/settings/SettingsTasks.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <QMetaObject>
#include <mutex>

namespace qv::app {

// Shared with the agent's threads: `receiver` is cleared, under the mutex, before the owner is gone, so a
// result is either posted to a live owner or dropped. `showing` counts the owner's showings; a result of
// an earlier one is dropped.
struct SettingsTasks::Mailbox {
  std::mutex mutex;
  QObject* receiver = nullptr;
  std::uint64_t showing = 1;
};

SettingsTasks::SettingsTasks(QObject* owner, concurrency::Executor executor)
    : executor_(std::move(executor)), mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->receiver = owner;
}

SettingsTasks::~SettingsTasks() {
  cancel_.request_stop();
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->receiver = nullptr;
}

void SettingsTasks::deliver(const std::shared_ptr<Mailbox>& mailbox, std::uint64_t showing, std::function<void()> step) {
  std::lock_guard lock(mailbox->mutex);
  if (!mailbox->receiver || (showing != 0 && showing != mailbox->showing)) return;
  // Checked again on the user-interface thread: the owner may go, or be hidden, before the step runs.
  QMetaObject::invokeMethod(
      mailbox->receiver,
      [mailbox, showing, step = std::move(step)] {
        {
          std::lock_guard again(mailbox->mutex);
          if (!mailbox->receiver || (showing != 0 && showing != mailbox->showing)) return;
        }
        step();
      },
      Qt::QueuedConnection);
}

void SettingsTasks::run(std::function<concurrency::Async<void>()> work, std::function<void()> done) {
  start([work = std::move(work), done = std::move(done), mailbox = mailbox_]() -> concurrency::Async<void> {
    co_await work();
    if (done) deliver(mailbox, 0, done);
  });
}

void SettingsTasks::whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)> work,
                               std::function<void()> done) {
  auto token = showing();
  start([work = std::move(work), done = std::move(done), mailbox = mailbox_, token,
         showing = currentShowing()]() -> concurrency::Async<void> {
    co_await work(token);
    if (done) deliver(mailbox, showing, done);
  });
}

void SettingsTasks::hidden() {
  cancel_.request_stop();
  cancel_ = concurrency::CancelSource();
  std::lock_guard lock(mailbox_->mutex);
  ++mailbox_->showing;
}

std::function<void(std::function<void()>)> SettingsTasks::poster() const {
  return [mailbox = mailbox_](std::function<void()> step) { deliver(mailbox, 0, std::move(step)); };
}

concurrency::CancelToken SettingsTasks::showing() { return cancel_.get_token(); }

std::uint64_t SettingsTasks::currentShowing() const {
  std::lock_guard lock(mailbox_->mutex);
  return mailbox_->showing;
}

void SettingsTasks::start(std::function<concurrency::Async<void>()> task) {
  asio::co_spawn(executor_, std::move(task), asio::detached);
}

}  // namespace qv::app
