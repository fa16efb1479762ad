// A latch that opens once a given number of streams have ended; waiters are resumed when it opens.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Concurrency/Async.h"

namespace qv::childprocess {

class OutputEndLatch {
 public:
  // A child's standard output and standard error.
  explicit OutputEndLatch(std::int64_t open = 2) : open_(open) {}

  // One stream has ended; marks beyond the count change nothing.
  void markEnded();
  // Returns once every stream has ended (at once if they already have).
  concurrency::Async<void> wait();

 private:
  std::mutex mutex_;
  std::int64_t open_;
  std::vector<concurrency::Waiter<void>> waiters_;
};

}  // namespace qv::childprocess
