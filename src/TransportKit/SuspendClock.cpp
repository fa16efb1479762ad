// A timerfd on CLOCK_BOOTTIME, waited for by asio.
#include "TransportKit/SuspendClock.h"

#include <asio/posix/stream_descriptor.hpp>

#include <sys/timerfd.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <optional>

#include "platform/posix/SystemCalls.h"

namespace qv::transport {

namespace {

struct BootTimer {
  explicit BootTimer(const concurrency::Executor& executor) : descriptor(executor) {}
  std::mutex mutex;
  bool stopped = false;
  asio::posix::stream_descriptor descriptor;
};

struct Interrupt {
  std::shared_ptr<BootTimer> timer;
  void operator()() const {
    std::lock_guard lock(timer->mutex);
    timer->stopped = true;
    std::error_code ignored;
    timer->descriptor.cancel(ignored);
  }
};

}  // namespace

std::chrono::nanoseconds bootClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

concurrency::Async<bool> sleepCountingSuspend(std::chrono::nanoseconds duration, concurrency::CancelToken token) {
  if (token.stop_requested()) co_return false;
  auto executor = co_await asio::this_coro::executor;
  if (duration <= std::chrono::nanoseconds::zero()) co_return true;
  auto created = platform::posix::timerFd(CLOCK_BOOTTIME, TFD_NONBLOCK);
  QV_PRECONDITION(created.has_value());
  const auto armed = platform::posix::armTimerOnce(created->get(), duration);
  QV_PRECONDITION(armed.has_value());
  // Kept alive by whoever holds its lock: a wait released at once (stopped before it began, or a timer
  // that has already expired) can resume the coroutine, which then ends on another thread while `park`
  // still unlocks.
  auto timer = std::make_shared<BootTimer>(executor);
  timer->descriptor.assign(created->release());
  // Declared after `timer`, so it is unregistered (waiting for a running callback) before the timer goes.
  std::optional<std::stop_callback<Interrupt>> onStop;
  if (token.stop_possible()) onStop.emplace(token, Interrupt{timer});
  auto park = [timer](concurrency::Waiter<bool> waiter) {
    const std::shared_ptr<BootTimer> held = timer;
    std::lock_guard lock(held->mutex);
    if (held->stopped) {
      waiter.resume(false);
      return;
    }
    held->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                [waiter = std::move(waiter)](const std::error_code& error) mutable {
                                  waiter.resume(!error);
                                });
  };
  bool elapsed = co_await concurrency::suspend<bool>(executor, std::move(park));
  onStop.reset();
  co_return elapsed;
}

}  // namespace qv::transport
