// Pacing of streamed answers by a probe-confirmed delivery window, with a bypass for devices that never
// answer a probe.
#include "AgentCore/DeliveryPacer.h"

#include <time.h>

#include <vector>

#include "Concurrency/Sleep.h"

namespace qv::agent {

using concurrency::Async;
using concurrency::CancelToken;
using contracts::DeliveryRoom;

PacingWindow::Instant DeliveryPacer::bootClock() {
  timespec reading{};
  ::clock_gettime(CLOCK_BOOTTIME, &reading);
  return std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec);
}

std::shared_ptr<DeliveryPacer> DeliveryPacer::make(const concurrency::Executor& executor,
                                                   std::unique_ptr<PacingWindow> window,
                                                   std::chrono::steady_clock::duration unansweredLimit,
                                                   MonotonicClock clock) {
  return concurrency::makeActor<DeliveryPacer>(executor, std::move(window), unansweredLimit, std::move(clock));
}

DeliveryPacer::DeliveryPacer(concurrency::Badge<DeliveryPacer>, const concurrency::Executor& executor,
                             std::unique_ptr<PacingWindow> window, std::chrono::steady_clock::duration unansweredLimit,
                             MonotonicClock clock)
    : Actor(executor), window_(std::move(window)), unansweredLimit_(unansweredLimit), clock_(std::move(clock)) {
  QV_PRECONDITION(window_);
}

DeliveryPacer::~DeliveryPacer() {
  if (watchdog_) watchdog_->cancel();
}

Async<DeliveryRoom> DeliveryPacer::room(std::int64_t bytes, CancelToken cancel) {
  return onStrand(&DeliveryPacer::roomOnStrand, bytes, std::move(cancel));
}
Async<std::optional<std::uint64_t>> DeliveryPacer::noteSent(std::int64_t bytes) {
  return onStrand(&DeliveryPacer::noteSentOnStrand, bytes);
}
Async<std::vector<std::uint64_t>> DeliveryPacer::noteSentAll(std::vector<std::int64_t> bytes) {
  return onStrand(&DeliveryPacer::noteSentAllOnStrand, std::move(bytes));
}
Async<std::optional<std::uint64_t>> DeliveryPacer::confirm(std::uint64_t probe) {
  return onStrand(&DeliveryPacer::confirmOnStrand, probe);
}
Async<void> DeliveryPacer::close() { return onStrand(&DeliveryPacer::closeOnStrand); }
Async<std::int64_t> DeliveryPacer::windowBytes() { return onStrand(&DeliveryPacer::windowBytesOnStrand); }
Async<std::int64_t> DeliveryPacer::outstandingBytes() { return onStrand(&DeliveryPacer::outstandingBytesOnStrand); }
Async<bool> DeliveryPacer::isWindowBypassed() { return onStrand(&DeliveryPacer::isBypassedOnStrand); }

std::optional<DeliveryRoom> DeliveryPacer::availableRoom(std::int64_t bytes) const {
  if (isClosed_ || isBypassed_) return DeliveryRoom::unlimited;
  if (!window_->hasRoom(bytes < 1 ? 1 : bytes)) return std::nullopt;
  return DeliveryRoom{window_->roomBytes(), window_->windowBytes(), !window_->isStartup()};
}

Async<DeliveryRoom> DeliveryPacer::roomOnStrand(std::int64_t bytes, CancelToken cancel) {
  isEngaged_ = true;
  if (auto now = availableRoom(bytes)) co_return *now;
  if (cancel.stop_requested()) co_return DeliveryRoom::unlimited;
  const std::uint64_t key = nextWaiterKey_++;
  auto executor = co_await asio::this_coro::executor;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (cancel.stop_possible()) {
    // Only posts to the strand, never touches the table from the stopping thread.
    std::function<void()> step = [weak = weak_from_this(), key] {
      if (auto self = weak.lock()) self->enqueueOnStrand(&DeliveryPacer::cancelWaiter, key);
    };
    onStop.emplace(cancel, std::move(step));
  }
  auto park = [this, key, bytes](concurrency::Waiter<DeliveryRoom> waiter) {
    // Still on the strand: the window may have changed while the callback was being registered.
    if (auto now = availableRoom(bytes)) {
      waiter.resume(*now);
      return;
    }
    waiters_.emplace(key, Waiting{bytes, std::move(waiter)});
  };
  DeliveryRoom granted = co_await concurrency::suspend<DeliveryRoom>(executor, std::move(park));
  co_return granted;
}

void DeliveryPacer::cancelWaiter(std::uint64_t key) {
  auto found = waiters_.find(key);
  if (found == waiters_.end()) return;
  auto waiter = std::move(found->second.waiter);
  waiters_.erase(found);
  waiter.resume(DeliveryRoom::unlimited);
}

std::optional<std::uint64_t> DeliveryPacer::noteSentOnStrand(std::int64_t bytes) {
  if (!isEngaged_ || isClosed_) return std::nullopt;
  window_->noteSent(bytes, clock_());
  return probeIfDue();
}

std::vector<std::uint64_t> DeliveryPacer::noteSentAllOnStrand(const std::vector<std::int64_t>& bytes) {
  std::vector<std::uint64_t> probes;
  for (const auto each : bytes) {
    if (auto probe = noteSentOnStrand(each)) probes.push_back(*probe);
  }
  return probes;
}

std::optional<std::uint64_t> DeliveryPacer::probeIfDue() {
  if (!window_->isProbeDue()) return std::nullopt;
  const std::uint64_t id = nextProbeID_++;
  window_->noteProbe(id, clock_());
  armWatchdog();
  return id;
}

std::optional<std::uint64_t> DeliveryPacer::confirmOnStrand(std::uint64_t probe) {
  if (!window_->confirm(probe, clock_())) return std::nullopt;
  hasAnswer_ = true;
  isBypassed_ = false;
  stopWatchdog();
  auto next = probeIfDue();
  resumeWaiters();
  return next;
}

void DeliveryPacer::closeOnStrand() {
  isClosed_ = true;
  stopWatchdog();
  resumeWaiters();
}

void DeliveryPacer::stopWatchdog() {
  if (watchdog_) watchdog_->cancel();
  watchdog_.reset();
}

void DeliveryPacer::armWatchdog() {
  if (hasAnswer_ || watchdog_) return;
  auto body = [weak = weak_from_this(), limit = unansweredLimit_](CancelToken token) -> Async<void> {
    const bool elapsed = co_await concurrency::sleepFor(limit, token);
    if (!elapsed) co_return;
    if (auto self = weak.lock()) self->enqueueOnStrand(&DeliveryPacer::watchdogFired);
  };
  watchdog_ = concurrency::spawn(generalExecutor(), std::move(body));
}

void DeliveryPacer::watchdogFired() {
  watchdog_.reset();
  if (hasAnswer_) return;
  if (window_->probesInFlight() > 0) {
    isBypassed_ = true;
    resumeWaiters();
  }
}

void DeliveryPacer::resumeWaiters() {
  // Every waiter is judged against the same window state, so one confirmation may release several.
  std::vector<std::pair<concurrency::Waiter<DeliveryRoom>, DeliveryRoom>> released;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    auto room = availableRoom(it->second.bytes);
    if (!room) {
      ++it;
      continue;
    }
    released.emplace_back(std::move(it->second.waiter), *room);
    it = waiters_.erase(it);
  }
  for (auto& [waiter, room] : released) waiter.resume(room);
}

}  // namespace qv::agent
