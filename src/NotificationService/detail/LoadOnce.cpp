// The load gate of the rules and the push registry.
#include "NotificationService/detail/LoadOnce.h"

#include <utility>

namespace qv::notifications::detail {

concurrency::Async<bool> LoadOnce::begin() {
  if (state_ == State::done) co_return false;
  if (state_ == State::reading) {
    auto executor = co_await asio::this_coro::executor;
    auto park = [this](concurrency::Waiter<void> waiter) { waiters_.push_back(std::move(waiter)); };
    co_await concurrency::suspend<void>(executor, std::move(park));
    co_return false;
  }
  state_ = State::reading;
  co_return true;
}

void LoadOnce::finish() {
  state_ = State::done;
  for (auto& waiter : std::exchange(waiters_, {})) waiter.resume();
}

}  // namespace qv::notifications::detail
