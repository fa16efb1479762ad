// Unstructured tasks: spawn() starts a coroutine with its own cancel source and returns its handle.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Concurrency/Async.h"

namespace qv::concurrency {

namespace detail {

// What a task's handles and its own completion share.
struct TaskState {
  CancelSource cancelSource;
  std::mutex mutex;
  std::vector<Waiter<void>> joiners;  // under mutex
  std::atomic<bool> finished{false};

  // Marks the task ended and resumes everyone who waits for it.
  void complete();
};

}  // namespace detail

// The handle of a spawned task. Copies refer to the same task; dropping every handle neither cancels
// nor stops the task.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // Requests cancellation: the task's token reports a stop request; the task ends when it notices.
  void cancel() const;
  // Completes once the task has ended (at once if it already has). Any number of callers may wait.
  Async<void> join() const;
  bool isFinished() const;

 private:
  static Async<void> joinState(std::shared_ptr<detail::TaskState> state);

  std::shared_ptr<detail::TaskState> state_;
};

// Starts `body(token)` on `executor` as a task of its own. `body` is a coroutine function object
// (typically a lambda) taking a CancelToken; it is kept alive, captures included, until the task ends.
// The body never starts inside spawn(): it begins in a handler of its own, so a caller in the middle of
// an actor operation is never re-entered. An exception escaping the body is a programming error and
// propagates out of the io_context's run().
template <class Body>
TaskHandle spawn(const Executor& executor, Body body) {
  auto state = std::make_shared<detail::TaskState>();
  auto entry = std::bind_front(std::move(body), state->cancelSource.get_token());
  asio::post(executor, [executor, entry = std::move(entry), state]() mutable {
    asio::co_spawn(executor, std::move(entry), [state](std::exception_ptr failure) {
      state->complete();
      if (failure) std::rethrow_exception(failure);
    });
  });
  return TaskHandle(std::move(state));
}

}  // namespace qv::concurrency
