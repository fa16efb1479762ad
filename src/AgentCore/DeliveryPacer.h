// One connection's delivery pacer: services ask it for room before sending more, and it answers from a
// delivery window fed by what the session writes and by the probe pings the device echoes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"
#include "contracts/DeliveryRoom.h"

namespace qv::agent {

// The parts of a delivery window the pacer relies on. The transport's delivery window is one; the
// session loop hands the pacer such a window with the pacing configuration.
class PacingWindow {
 public:
  // A reading of the boot clock, which keeps counting while the computer sleeps.
  using Instant = std::chrono::nanoseconds;

  virtual ~PacingWindow() = default;
  virtual std::int64_t windowBytes() const = 0;
  // Bytes sent and not yet confirmed.
  virtual std::int64_t outstandingBytes() const = 0;
  // max(windowBytes - outstandingBytes, 0).
  virtual std::int64_t roomBytes() const = 0;
  virtual bool isStartup() const = 0;
  // Whether a piece of `bytes` may go now (at most a quarter window is ever required to be free).
  virtual bool hasRoom(std::int64_t bytes) const = 0;
  virtual void noteSent(std::int64_t bytes, Instant at) = 0;
  virtual bool isProbeDue() const = 0;
  virtual void noteProbe(std::uint64_t id, Instant at) = 0;
  // True when `id` was a probe in flight; the bytes sent before it count as confirmed.
  virtual bool confirm(std::uint64_t id, Instant at) = 0;
  virtual std::int64_t probesInFlight() const = 0;
};

class DeliveryPacer final : public contracts::DeliveryPacing,
                            public concurrency::Actor,
                            public std::enable_shared_from_this<DeliveryPacer> {
 public:
  using MonotonicClock = std::function<PacingWindow::Instant()>;

  // Probe ids count up from bit 62, outside the range devices use for their requests.
  static constexpr std::uint64_t firstProbeID = 0x4000000000000000ull;
  static constexpr std::chrono::seconds defaultUnansweredLimit{5};

  // The boot clock.
  static PacingWindow::Instant bootClock();

  static std::shared_ptr<DeliveryPacer> make(const concurrency::Executor& executor, std::unique_ptr<PacingWindow> window,
                                             std::chrono::steady_clock::duration unansweredLimit = defaultUnansweredLimit,
                                             MonotonicClock clock = bootClock);
  DeliveryPacer(concurrency::Badge<DeliveryPacer>, const concurrency::Executor& executor,
                std::unique_ptr<PacingWindow> window, std::chrono::steady_clock::duration unansweredLimit,
                MonotonicClock clock);
  ~DeliveryPacer() override;

  // Room for a piece of `bytes` (below 1 counts as 1), waiting for confirmations when the window is
  // full. A stop on `cancel`, the pacer closing, or a device that never answered a probe all release
  // the wait with unlimited room.
  concurrency::Async<contracts::DeliveryRoom> room(std::int64_t bytes, concurrency::CancelToken cancel) override;
  // The session wrote a frame with this much payload: the id of a probe to send now, if one is due.
  concurrency::Async<std::optional<std::uint64_t>> noteSent(std::int64_t bytes);
  // The session wrote frames with these payloads, in order: the ids of the probes due meanwhile.
  concurrency::Async<std::vector<std::uint64_t>> noteSentAll(std::vector<std::int64_t> bytes);
  // The device echoed the ping with this id: the id of a probe to send now, if one is due.
  concurrency::Async<std::optional<std::uint64_t>> confirm(std::uint64_t probe);
  // Final: every waiter and every later request gets unlimited room.
  concurrency::Async<void> close();

  concurrency::Async<std::int64_t> windowBytes();
  concurrency::Async<std::int64_t> outstandingBytes();
  concurrency::Async<bool> isWindowBypassed();

 private:
  struct Waiting {
    std::int64_t bytes = 0;
    concurrency::Waiter<contracts::DeliveryRoom> waiter;
  };

  concurrency::Async<contracts::DeliveryRoom> roomOnStrand(std::int64_t bytes, concurrency::CancelToken cancel);
  std::optional<std::uint64_t> noteSentOnStrand(std::int64_t bytes);
  std::vector<std::uint64_t> noteSentAllOnStrand(const std::vector<std::int64_t>& bytes);
  std::optional<std::uint64_t> confirmOnStrand(std::uint64_t probe);
  void closeOnStrand();
  std::int64_t windowBytesOnStrand() const { return window_->windowBytes(); }
  std::int64_t outstandingBytesOnStrand() const { return window_->outstandingBytes(); }
  bool isBypassedOnStrand() const { return isBypassed_; }

  std::optional<contracts::DeliveryRoom> availableRoom(std::int64_t bytes) const;
  std::optional<std::uint64_t> probeIfDue();
  void armWatchdog();
  void watchdogFired();
  void cancelWaiter(std::uint64_t key);
  void resumeWaiters();
  void stopWatchdog();

  std::unique_ptr<PacingWindow> window_;
  const std::chrono::steady_clock::duration unansweredLimit_;
  const MonotonicClock clock_;
  std::map<std::uint64_t, Waiting> waiters_;
  std::uint64_t nextWaiterKey_ = 0;
  std::uint64_t nextProbeID_ = firstProbeID;
  bool isEngaged_ = false;
  bool isClosed_ = false;
  bool hasAnswer_ = false;
  bool isBypassed_ = false;
  std::optional<concurrency::TaskHandle> watchdog_;
};

}  // namespace qv::agent
