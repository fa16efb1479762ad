// A timerfd on CLOCK_BOOTTIME, waited for by asio.
#include "TransportKit/SuspendClock.h"

#include <asio/posix/stream_descriptor.hpp>

#include <sys/timerfd.h>
#include <time.h>

#include "Concurrency/Sleep.h"
#include "platform/posix/SystemCalls.h"

namespace qv::transport {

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
  asio::posix::stream_descriptor timer(executor);
  timer.assign(created->release());
  auto start = [](asio::posix::stream_descriptor& descriptor, auto handler) {
    descriptor.async_wait(asio::posix::stream_descriptor::wait_read, std::move(handler));
  };
  auto cancel = [](asio::posix::stream_descriptor& descriptor) {
    std::error_code ignored;
    descriptor.cancel(ignored);
  };
  bool elapsed = co_await concurrency::waitInterruptibly(std::move(timer), std::move(token), start, cancel);
  co_return elapsed;
}

}  // namespace qv::transport
