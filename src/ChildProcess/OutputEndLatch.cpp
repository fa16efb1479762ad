// The output end latch.
#include "ChildProcess/OutputEndLatch.h"

namespace qv::childprocess {

void OutputEndLatch::markEnded() {
  std::vector<concurrency::Waiter<void>> released;
  {
    std::lock_guard lock(mutex_);
    if (open_ <= 0) return;
    if (--open_ == 0) released.swap(waiters_);
  }
  for (auto& waiter : released) waiter.resume();
}

concurrency::Async<void> OutputEndLatch::wait() {
  auto executor = co_await asio::this_coro::executor;
  auto park = [this](concurrency::Waiter<void> waiter) {
    std::unique_lock lock(mutex_);
    if (open_ <= 0) {
      lock.unlock();
      waiter.resume();
      return;
    }
    waiters_.push_back(std::move(waiter));
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

}  // namespace qv::childprocess
