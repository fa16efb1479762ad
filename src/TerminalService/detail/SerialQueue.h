// A serial queue of blocking jobs on a thread of its own: the spill files' writes, removals and reads
// run here in the order they were queued, never on an io thread.
#pragma once

#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Concurrency/Async.h"

namespace qv::terminal::detail {

// Resumes a waiter from a queue's thread by handing it to its own executor: the waiter, and the io work
// it holds, are let go on an io thread, never on the queue's thread after the io context may be gone.
template <class Waiting, class... Value>
void resumeFromQueue(const concurrency::Executor& executor, Waiting waiter, Value... value) {
  auto untracked = asio::prefer(executor, asio::execution::outstanding_work.untracked);
  asio::post(untracked, [waiter = std::move(waiter), ... value = std::move(value)]() mutable { waiter.resume(std::move(value)...); });
}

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
