// Lets the record follower wait at most one poll interval, cut short as soon as the record file
// changes: a watcher signals from any thread, and a signal that comes while nobody waits is kept for
// the next wait. Also the inotify watcher that signals it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "Concurrency/Async.h"

namespace qv::ai {

class RecordWakeup : public std::enable_shared_from_this<RecordWakeup> {
 public:
  static std::shared_ptr<RecordWakeup> make() { return std::make_shared<RecordWakeup>(); }

  // Wakes the parked waiter, or keeps one signal for the next wait (several make one).
  void signal();
  // Returns when signalled (true) or after `atMost` (false), whichever comes first; one wait at a time.
  concurrency::Async<bool> wait(std::chrono::steady_clock::duration atMost);
  // The end of one wait's time-out: wakes the waiter only if it is still that wait.
  void expire(std::int64_t generation);

  // For tests.
  bool isPending() const;
  std::int64_t generation() const;

 private:
  mutable std::mutex mutex_;
  bool isPending_ = false;
  std::optional<concurrency::Waiter<bool>> waiter_;
  std::int64_t generation_ = 0;
};

// An inotify watch on one record file that signals a wake-up on writes, attribute changes, deletion
// and renames. It stays on the file it opened: a file replaced under the same name is only polled.
class RecordWatcher {
 public:
  // None when the file cannot be watched (missing, no inotify left).
  static std::unique_ptr<RecordWatcher> watch(const concurrency::Executor& executor,
                                              const std::filesystem::path& file,
                                              std::shared_ptr<RecordWakeup> wakeup);
  virtual ~RecordWatcher() = default;
  // Stops watching and closes the descriptor; the destructor does it too.
  virtual void cancel() = 0;
};

}  // namespace qv::ai
