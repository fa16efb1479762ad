// Guards a suspended caller so that it is resumed at most once, whoever tries and from whatever thread.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "Concurrency/Async.h"

namespace qv::concurrency {

// For platform callbacks that may fire several times (state changes, readiness): the first resume wins,
// later ones do nothing. A guard destroyed while still armed never resumes its caller (the caller's frame
// is destroyed instead), so users resume it on every path.
template <class T, class E>
class SingleResume {
 public:
  using Result = std::expected<T, E>;

  explicit SingleResume(Waiter<Result> waiter) : waiter_(std::move(waiter)) {}
  SingleResume(const SingleResume&) = delete;
  SingleResume& operator=(const SingleResume&) = delete;

  void resumeReturning()
    requires std::is_void_v<T>
  {
    if (auto waiter = takeContinuation()) waiter->resume(Result());
  }

  template <class U>
    requires(!std::is_void_v<T> && std::is_constructible_v<T, U &&>)
  void resumeReturning(U&& value) {
    if (auto waiter = takeContinuation()) waiter->resume(Result(std::forward<U>(value)));
  }

  // Resumes the caller with `error` as its result (nothing is thrown).
  void resumeFailing(E error) {
    if (auto waiter = takeContinuation()) waiter->resume(Result(std::unexpect, std::move(error)));
  }

  bool hasResumed() const {
    std::lock_guard lock(mutex_);
    return !waiter_.has_value();
  }

  // Takes the caller out of the guard; exactly one call ever gets it.
  std::optional<Waiter<Result>> takeContinuation() {
    std::lock_guard lock(mutex_);
    return std::exchange(waiter_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Waiter<Result>> waiter_;
};

}  // namespace qv::concurrency
