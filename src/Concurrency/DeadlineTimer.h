// The one timer of an actor whose plain state knows its own next deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Concurrency/Async.h"

namespace qv::concurrency {

// Calls `onDue` on `executor` (the owning actor's strand) once the time set by wakeBy() has come. The
// owner then settles everything due by now and calls wakeBy() with its next deadline. A wake-up earlier
// than needed is allowed and costs one look at the state: a later deadline keeps the timer set for the
// earlier one, so most changes cost nothing. Every call, and the destructor, runs on `executor`;
// destroying the timer means `onDue` is never called again.
class DeadlineTimer {
 public:
  using Time = std::chrono::steady_clock::time_point;

  DeadlineTimer(const Executor& executor, std::move_only_function<void()> onDue);
  ~DeadlineTimer();
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

  // Makes sure `onDue` comes no later than `deadline`; none lets the timer go idle.
  void wakeBy(std::optional<Time> deadline);
  // The time the timer is set for, if any.
  std::optional<Time> setFor() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::concurrency
