// Lets work on foreign threads hand a result to a parked coroutine without outliving its event loop.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "Concurrency/Async.h"

namespace qv::concurrency {

namespace detail {

// One event loop's gate, shared with the waiters it counts so that they may outlive the loop.
struct GateState {
  std::mutex mutex;
  std::condition_variable settled;
  // Waiters whose resume is still to come.
  std::set<const void*> pending;
  // Set once the loop's teardown stopped waiting for the pending ones: their coroutines are kept
  // forever rather than posted into a loop that no longer exists.
  bool abandoned = false;
};

std::shared_ptr<GateState> gateOf(const Executor& executor);

}  // namespace detail

// A waiter resumed from a thread of its own (a blocking job), counted by its event loop: the loop's
// teardown waits, up to a bound, until every such waiter has been resumed or dropped, so the job's
// result and the job's own destruction reach a loop that still exists (after a stop the coroutine then
// never continues; its frames go with the loop). A job that outlasts the bound leaves its coroutine
// parked for good instead of touching a destroyed loop.
template <class T>
class GatedWaiter final {
 public:
  // `executor` is the parked coroutine's own executor.
  static std::shared_ptr<GatedWaiter> make(const Executor& executor, Waiter<T> waiter) {
    auto gated = std::shared_ptr<GatedWaiter>(new GatedWaiter(detail::gateOf(executor), std::move(waiter)));
    std::lock_guard lock(gated->state_->mutex);
    if (!gated->state_->abandoned) gated->state_->pending.insert(gated.get());
    return gated;
  }

  GatedWaiter(const GatedWaiter&) = delete;
  GatedWaiter& operator=(const GatedWaiter&) = delete;

  // A waiter never resumed (its job was dropped unrun) lets its coroutine go to the loop.
  ~GatedWaiter() {
    std::lock_guard lock(state_->mutex);
    settle(nullptr);
  }

  template <class U>
  void resume(U&& value) {
    std::lock_guard lock(state_->mutex);
    settle([&](Waiter<T>& waiter) { waiter.resume(std::forward<U>(value)); });
  }

 private:
  GatedWaiter(std::shared_ptr<detail::GateState> state, Waiter<T> waiter)
      : state_(std::move(state)), waiter_(std::move(waiter)) {}

  // Under the gate's lock, so the loop's teardown cannot pass between the check and the post.
  template <class Resume>
  void settle(Resume&& resume) {
    if (!waiter_.isArmed()) return;
    if (state_->abandoned) {
      new Waiter<T>(std::move(waiter_));  // kept for good: its loop is gone
      return;
    }
    if constexpr (!std::is_null_pointer_v<std::remove_cvref_t<Resume>>) {
      resume(waiter_);
    } else {
      Waiter<T> dropped = std::move(waiter_);
    }
    state_->pending.erase(this);
    state_->settled.notify_all();
  }

  std::shared_ptr<detail::GateState> state_;
  Waiter<T> waiter_;
};

}  // namespace qv::concurrency
