// The serial queue's worker loop.
#include "TerminalService/detail/SerialQueue.h"

#include <pthread.h>

#include <future>

namespace qv::terminal::detail {

SerialQueue::SerialQueue(std::string label) : thread_([state = state_] { run(state); }) {
  // Thread names are at most 15 bytes on Linux.
  ::pthread_setname_np(thread_.native_handle(), label.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->ready.notify_one();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialQueue::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->ready.notify_one();
}

void SerialQueue::sync() {
  std::promise<void> done;
  auto finished = done.get_future();
  post([&done] { done.set_value(); });
  finished.wait();
}

void SerialQueue::run(std::shared_ptr<State> state) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(state->mutex);
      state->ready.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
      if (state->jobs.empty()) return;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
    job();
  }
}

}  // namespace qv::terminal::detail
