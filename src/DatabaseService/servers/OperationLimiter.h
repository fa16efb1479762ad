// Bounds how many server-database operations hold a session at once, over every connection and device.
// Callers beyond the capacity wait and are let in strictly in the order they began to wait.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "Concurrency/Actor.h"

namespace qv::databases {

class OperationLimiter final : public concurrency::Actor, public std::enable_shared_from_this<OperationLimiter> {
 public:
  static std::shared_ptr<OperationLimiter> make(const concurrency::Executor& executor, std::int64_t capacity);
  OperationLimiter(concurrency::Badge<OperationLimiter>, const concurrency::Executor& executor, std::int64_t capacity);

  // Returns once the caller holds a slot. A waiter keeps its place whatever happens to its caller, and
  // must release the slot it is given.
  concurrency::Async<void> acquire();
  // Hands the slot to the oldest waiter, or frees it. Only after an acquire that returned.
  void release();

  concurrency::Async<std::int64_t> runningCount();
  concurrency::Async<std::int64_t> waitingCount();

 private:
  concurrency::Async<void> acquireOnStrand();
  void releaseOnStrand();
  std::int64_t runningOnStrand() const { return running_; }
  std::int64_t waitingOnStrand() const { return static_cast<std::int64_t>(waiting_.size()); }

  const std::int64_t capacity_;
  std::int64_t running_ = 0;
  std::deque<concurrency::Waiter<>> waiting_;
};

}  // namespace qv::databases
