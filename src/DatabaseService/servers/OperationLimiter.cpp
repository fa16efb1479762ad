// The operation limiter's slots and its queue of waiters, kept on its strand.
#include "DatabaseService/servers/OperationLimiter.h"

#include <asio/this_coro.hpp>

#include "Concurrency/Badge.h"

namespace qv::databases {

using concurrency::Async;

std::shared_ptr<OperationLimiter> OperationLimiter::make(const concurrency::Executor& executor,
                                                         std::int64_t capacity) {
  return concurrency::makeActor<OperationLimiter>(executor, capacity);
}

OperationLimiter::OperationLimiter(concurrency::Badge<OperationLimiter>, const concurrency::Executor& executor,
                                   std::int64_t capacity)
    : Actor(executor), capacity_(capacity) {
  QV_PRECONDITION(capacity >= 1);
}

Async<void> OperationLimiter::acquire() {
  return onStrand(&OperationLimiter::acquireOnStrand);
}

void OperationLimiter::release() {
  enqueueOnStrand(&OperationLimiter::releaseOnStrand);
}

Async<std::int64_t> OperationLimiter::runningCount() {
  return onStrand(&OperationLimiter::runningOnStrand);
}

Async<std::int64_t> OperationLimiter::waitingCount() {
  return onStrand(&OperationLimiter::waitingOnStrand);
}

Async<void> OperationLimiter::acquireOnStrand() {
  if (running_ < capacity_) {
    ++running_;
    co_return;
  }
  auto executor = co_await asio::this_coro::executor;
  // Runs on the strand once this coroutine has suspended: a release queued meanwhile cannot slip between
  // the check above and the queueing here.
  auto park = [this](concurrency::Waiter<> waiter) {
    if (running_ < capacity_) {
      ++running_;
      waiter.resume();
      return;
    }
    waiting_.push_back(std::move(waiter));
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

void OperationLimiter::releaseOnStrand() {
  if (waiting_.empty()) {
    --running_;
    return;
  }
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  next.resume();  // the slot passes straight on; running_ stays
}

}  // namespace qv::databases
