// Whether a child has been reaped; every signal to the child goes through here, so none reaches its
// process id once the reap has begun (the id could by then belong to another process).
#pragma once

#include <mutex>
#include <utility>

namespace qv::childprocess {

class ProcessLifetime {
 public:
  bool isReaped() const {
    std::lock_guard lock(mutex_);
    return reaped_;
  }

  // Marks the child reaped, then runs `reap` (the wait for the child) outside the lock.
  template <class Reap>
  auto markReaped(Reap reap) {
    {
      std::lock_guard lock(mutex_);
      reaped_ = true;
    }
    return reap();
  }

  // Runs `signal` under the lock unless the reap has begun; true when it ran. The lock is not
  // recursive: `signal` must not call back into this object.
  template <class Signal>
  bool unlessReaped(Signal signal) {
    std::lock_guard lock(mutex_);
    if (reaped_) return false;
    signal();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  bool reaped_ = false;
};

}  // namespace qv::childprocess
