// A timer wait whose cancellation may come from any thread.
#include "Concurrency/Sleep.h"

#include <asio/steady_timer.hpp>

namespace qv::concurrency {

Async<bool> sleepFor(std::chrono::steady_clock::duration duration, CancelToken token) {
  auto executor = co_await asio::this_coro::executor;
  auto start = [](asio::steady_timer& timer, auto handler) { timer.async_wait(std::move(handler)); };
  auto cancel = [](asio::steady_timer& timer) { timer.cancel(); };
  bool elapsed = co_await waitInterruptibly(asio::steady_timer(executor, duration), std::move(token), start, cancel);
  co_return elapsed;
}

}  // namespace qv::concurrency
