// A serial queue of blocking jobs on a thread of its own: the spill files' writes, removals and reads
// run here in the order they were queued, never on an io thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qv::terminal::detail {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  // Runs every job already queued, then ends the thread.
  ~SerialQueue();

  void post(std::move_only_function<void()> job);
  // Blocks until every job queued before the call has run (for tests and orderly teardown).
  void sync();

 private:
  // Shared with the worker, which may outlive the queue when a job of its own released it.
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::move_only_function<void()>> jobs;
    bool stopping = false;
  };
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace qv::terminal::detail
