// Resumes a parked coroutine from a foreign thread only while its event loop still exists.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Concurrency/Async.h"

namespace qv::concurrency {

namespace detail {

// What one event loop's gate shares with the waiters it holds: they outlive the loop, the loop's end
// closes the gate under the same lock a late resume takes.
struct GateState;

class GateEntry {
 public:
  virtual ~GateEntry() = default;
  // Takes the parked coroutine out, to be let go (by destroying what is returned) once the gate's lock
  // is no longer held: its frames then go to the loop while the loop can still take them.
  virtual std::move_only_function<void()> release() = 0;
};

struct GateState {
  std::mutex mutex;
  bool open = true;
  std::map<const GateEntry*, std::weak_ptr<GateEntry>> entries;
};

std::shared_ptr<GateState> gateOf(const Executor& executor);

}  // namespace detail

// A waiter whose resume may come from any thread at any time, even after the event loop of the
// coroutine has been torn down (a blocking job that outlives the agent's stop, say). While the loop
// lives, resume() posts the coroutine as Waiter does; when the loop shuts down first, the parked frames
// are released on the loop's side during its shutdown and a later resume() does nothing. Without this,
// a late resume would post into a loop that no longer exists.
template <class T>
class GatedWaiter final : public detail::GateEntry {
 public:
  // `executor` is the parked coroutine's own executor.
  static std::shared_ptr<GatedWaiter> make(const Executor& executor, Waiter<T> waiter) {
    auto gated = std::shared_ptr<GatedWaiter>(new GatedWaiter(detail::gateOf(executor), std::move(waiter)));
    std::lock_guard lock(gated->state_->mutex);
    if (gated->state_->open) {
      gated->state_->entries.emplace(gated.get(), gated);
    } else {
      gated->waiter_ = Waiter<T>();
    }
    return gated;
  }

  // A waiter never resumed (its job was dropped unrun) lets its coroutine go while the loop is known to
  // be there: after the gate closed, the shutdown has already taken it.
  ~GatedWaiter() override {
    std::lock_guard lock(state_->mutex);
    state_->entries.erase(this);
    Waiter<T> released = std::move(waiter_);
  }

  template <class U>
  void resume(U&& value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->open || !waiter_.isArmed()) return;
    state_->entries.erase(this);
    waiter_.resume(std::forward<U>(value));
  }

  std::move_only_function<void()> release() override {
    return [parked = std::move(waiter_)]() mutable {};
  }

 private:
  GatedWaiter(std::shared_ptr<detail::GateState> state, Waiter<T> waiter)
      : state_(std::move(state)), waiter_(std::move(waiter)) {}

  std::shared_ptr<detail::GateState> state_;
  Waiter<T> waiter_;
};

}  // namespace qv::concurrency
