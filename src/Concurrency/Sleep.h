// Waiting for a span of time that a stop request cuts short.
#pragma once

#include <asio/this_coro.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "Concurrency/Async.h"

namespace qv::concurrency {

// Waits `duration` on the caller's executor. Gives true when the whole span has passed and false when a
// stop request on `token` ended the wait early (at once if the token is already stopped).
Async<bool> sleepFor(std::chrono::steady_clock::duration duration, CancelToken token);

// Waits on `timer`, an asio object whose wait `start(timer, handler)` begins (the handler takes an
// error code) and `cancel(timer)` cuts short, until the wait completes or a stop request on `token`
// arrives from any thread. Gives true when the wait completed without error, false when stopped.
template <class Timer, class Start, class Cancel>
Async<bool> waitInterruptibly(Timer timer, CancelToken token, Start start, Cancel cancel) {
  // The timer and whether a stop arrived, under one lock: a stop from another thread may come before the
  // wait has even started, and must then keep it from starting.
  struct Interruptible {
    explicit Interruptible(Timer&& timer) : timer(std::move(timer)) {}
    std::mutex mutex;
    bool stopped = false;
    Timer timer;
  };
  if (token.stop_requested()) co_return false;
  auto executor = co_await asio::this_coro::executor;
  // Kept alive by whoever holds its lock: a wait released at once (stopped before it began, or a timer
  // already due) can resume the coroutine, which then ends on another thread while `park` still unlocks.
  auto state = std::make_shared<Interruptible>(std::move(timer));
  auto interrupt = [state, cancel] {
    std::lock_guard lock(state->mutex);
    state->stopped = true;
    cancel(state->timer);
  };
  // Declared after `state`, so it is unregistered (waiting for a running callback) before the timer goes.
  std::optional<std::stop_callback<decltype(interrupt)>> onStop;
  if (token.stop_possible()) onStop.emplace(token, interrupt);
  auto park = [state, start](Waiter<bool> waiter) {
    const std::shared_ptr<Interruptible> held = state;
    std::lock_guard lock(held->mutex);
    if (held->stopped) {
      waiter.resume(false);
      return;
    }
    start(held->timer, [waiter = std::move(waiter)](const std::error_code& error) mutable { waiter.resume(!error); });
  };
  bool completed = co_await suspend<bool>(executor, std::move(park));
  co_return completed;
}

}  // namespace qv::concurrency
