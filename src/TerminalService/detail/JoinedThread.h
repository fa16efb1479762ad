// A worker thread that hands a result to a waiting coroutine and is then joined by that coroutine, so
// that the thread's last steps (posting into the waiter's context) are ordered before whatever the
// waiter does next, its context's end included. Detached only when nobody will wait any more.
#pragma once

#include <mutex>
#include <thread>
#include <utility>

namespace qv::terminal::detail {

class JoinedThread {
 public:
  JoinedThread() = default;
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;
  ~JoinedThread() {
    if (thread_.joinable()) thread_.detach();
  }

  // The thread may hand over its result before this assignment is done; join() waits for it.
  template <class Body>
  void start(Body body) {
    std::lock_guard lock(mutex_);
    thread_ = std::thread(std::move(body));
  }

  // Call once the thread has handed over its last result: it is about to return.
  void join() {
    std::thread ending;
    {
      std::lock_guard lock(mutex_);
      ending = std::move(thread_);
    }
    if (ending.joinable() && ending.get_id() != std::this_thread::get_id()) ending.join();
    else if (ending.joinable()) ending.detach();
  }

 private:
  std::mutex mutex_;
  std::thread thread_;
};

}  // namespace qv::terminal::detail
