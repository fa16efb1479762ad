// Completion, cancellation and joining of spawned tasks.
#include "Concurrency/TaskHandle.h"

namespace qv::concurrency {

void detail::TaskState::complete() {
  std::vector<Waiter<void>> waiting;
  {
    std::lock_guard lock(mutex);
    finished.store(true, std::memory_order_release);
    waiting.swap(joiners);
  }
  for (auto& joiner : waiting) joiner.resume();
}

void TaskHandle::cancel() const {
  QV_PRECONDITION(state_);
  state_->cancelSource.request_stop();
}

bool TaskHandle::isFinished() const {
  QV_PRECONDITION(state_);
  return state_->finished.load(std::memory_order_acquire);
}

Async<void> TaskHandle::join() const {
  QV_PRECONDITION(state_);
  return joinState(state_);
}

Async<void> TaskHandle::joinState(std::shared_ptr<detail::TaskState> state) {
  if (state->finished.load(std::memory_order_acquire)) co_return;
  auto executor = co_await asio::this_coro::executor;
  auto park = [&state](Waiter<void> waiter) {
    std::unique_lock lock(state->mutex);
    if (state->finished.load(std::memory_order_relaxed)) {
      lock.unlock();
      waiter.resume();
      return;
    }
    state->joiners.push_back(std::move(waiter));
  };
  co_await suspend<void>(executor, std::move(park));
}

}  // namespace qv::concurrency
