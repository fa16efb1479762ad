// A timer wait whose cancellation may come from any thread.
#include "Concurrency/Sleep.h"

#include <asio/steady_timer.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace qv::concurrency {

namespace {

// The timer and whether a stop arrived, under one lock: a stop from another thread may come before the
// wait has even started, and must then keep it from starting.
struct Interruptible {
  explicit Interruptible(const Executor& executor, std::chrono::steady_clock::duration duration)
      : timer(executor, duration) {}

  std::mutex mutex;
  bool stopped = false;
  asio::steady_timer timer;
};

struct Interrupt {
  std::shared_ptr<Interruptible> sleep;
  void operator()() const {
    std::lock_guard lock(sleep->mutex);
    sleep->stopped = true;
    sleep->timer.cancel();
  }
};

}  // namespace

Async<bool> sleepFor(std::chrono::steady_clock::duration duration, CancelToken token) {
  if (token.stop_requested()) co_return false;
  auto executor = co_await asio::this_coro::executor;
  // Kept alive by whoever holds its lock: a wait released at once (stopped before it began, or a short
  // timer) can resume the coroutine, which then ends on another thread, while `park` still unlocks.
  auto sleep = std::make_shared<Interruptible>(executor, duration);
  // Declared after `sleep`, so it is unregistered (waiting for a running callback) before the timer goes.
  std::optional<std::stop_callback<Interrupt>> onStop;
  if (token.stop_possible()) onStop.emplace(token, Interrupt{sleep});
  auto park = [sleep](Waiter<bool> waiter) {
    const std::shared_ptr<Interruptible> held = sleep;
    std::lock_guard lock(held->mutex);
    if (held->stopped) {
      waiter.resume(false);
      return;
    }
    held->timer.async_wait(
        [waiter = std::move(waiter)](const std::error_code& error) mutable { waiter.resume(!error); });
  };
  bool elapsed = co_await suspend<bool>(executor, std::move(park));
  co_return elapsed;
}

}  // namespace qv::concurrency
