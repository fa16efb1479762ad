// How a settings section runs the agent's operations: each starts as a task on the agent's executor and
// hands its result to the section on the user-interface thread, or to nobody once the section is gone.
// Tasks a section starts when it comes on screen belong to its showing: hiding it cancels them and drops
// their results. Tasks a button starts run to their end.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

#include "Concurrency/Async.h"

namespace qv::app {

class SettingsTasks {
 public:
  SettingsTasks(QObject* owner, concurrency::Executor executor);
  ~SettingsTasks();
  SettingsTasks(const SettingsTasks&) = delete;
  SettingsTasks& operator=(const SettingsTasks&) = delete;

  const concurrency::Executor& executor() const { return executor_; }

  // Runs to its end; `done` gets the result on the user-interface thread while the owner exists.
  template <class T>
  void run(std::function<concurrency::Async<T>()> work, std::function<void(T)> done = {}) {
    start(wrap<T>(std::move(work), std::move(done), false));
  }
  void run(std::function<concurrency::Async<void>()> work, std::function<void()> done = {});

  // Belongs to this showing: `done` is dropped, and the token stopped, once `hidden()` is called.
  template <class T>
  void whileShown(std::function<concurrency::Async<T>(concurrency::CancelToken)> work, std::function<void(T)> done = {}) {
    auto token = showing();
    start(wrap<T>([work = std::move(work), token] { return work(token); }, std::move(done), true));
  }
  void whileShown(std::function<concurrency::Async<void>(concurrency::CancelToken)> work, std::function<void()> done = {});
  // Cancels what the showing started.
  void hidden();
  // Runs a step on the user-interface thread while the owner exists; callable from any thread (a model's
  // change listener hands its changes over with it).
  std::function<void(std::function<void()>)> poster() const;

  // Queues `step` on the user-interface thread while the owner exists (and, for a showing's, while it lasts).
  struct Mailbox;
  static void deliver(const std::shared_ptr<Mailbox>& mailbox, std::uint64_t showing, std::function<void()> step);

 private:
  template <class T>
  std::function<concurrency::Async<void>()> wrap(std::function<concurrency::Async<T>()> work, std::function<void(T)> done,
                                                 bool ofShowing) {
    return [work = std::move(work), done = std::move(done), mailbox = mailbox_,
            showing = ofShowing ? currentShowing() : 0]() -> concurrency::Async<void> {
      T value = co_await work();
      if (!done) co_return;
      deliver(mailbox, showing, [done, value = std::move(value)]() mutable { done(std::move(value)); });
    };
  }
  void start(std::function<concurrency::Async<void>()> task);
  concurrency::CancelToken showing();
  std::uint64_t currentShowing() const;

  concurrency::Executor executor_;
  std::shared_ptr<Mailbox> mailbox_;
  concurrency::CancelSource cancel_;
};

}  // namespace qv::app
