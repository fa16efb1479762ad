// Watched process lists: one sampling loop serves every watcher at its own interval, and runs only while
// someone watches.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ProcessSnapshot.h"
#include "processes/ProcessSampler.h"

namespace qv::processes {

class ProcessObserver final : public concurrency::Actor,
                              public std::enable_shared_from_this<ProcessObserver> {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using MonotonicNow = std::function<Instant()>;
  // Waits a span; false when cancelled first.
  using Sleeping = std::function<concurrency::Async<bool>(qv::Duration, concurrency::CancelToken)>;
  using SnapshotStream = concurrency::AsyncStream<std::vector<domain::ProcessSnapshot>, domain::ProcessError>;

  static std::shared_ptr<ProcessObserver> make(const concurrency::Executor& executor,
                                               std::shared_ptr<ProcessSampler> sampler, Sleeping sleep = {},
                                               MonotonicNow now = {});
  ProcessObserver(concurrency::Badge<ProcessObserver>, const concurrency::Executor& executor,
                  std::shared_ptr<ProcessSampler> sampler, Sleeping sleep, MonotonicNow now);

  // A list at the first tick at which the watcher is due, then every `interval`. A watcher that does not
  // take its lists keeps only the newest. Ending the stream ends the watch.
  concurrency::Async<SnapshotStream> subscribe(qv::Duration interval, bool includeForeign);
  // Ends every watch without error and stops the loop.
  concurrency::Async<void> finishAll();
  concurrency::Async<std::int64_t> subscriberCount();
  concurrency::Async<bool> isPumping();
  // Successful samples taken by the loop so far.
  concurrency::Async<std::int64_t> sampleCount();

 private:
  struct Subscriber {
    qv::Duration interval{};
    bool includeForeign = false;
    SnapshotStream::Continuation continuation;
    std::optional<Instant> lastDeliveredAt;
  };

  SnapshotStream subscribeOnStrand(qv::Duration interval, bool includeForeign);
  void unsubscribe(qv::Uuid key);
  void finishAllOnStrand();
  std::int64_t subscriberCountOnStrand() const;
  bool isPumpingOnStrand() const;
  std::int64_t sampleCountOnStrand() const;
  void startPumpIfNeeded();
  // The shortest interval, none when nobody watches.
  std::optional<qv::Duration> nextTick() const;
  concurrency::Async<void> sampleAndDeliver();
  static concurrency::Async<void> runPump(std::weak_ptr<ProcessObserver> weak, Sleeping sleep,
                                          concurrency::CancelToken token);

  std::shared_ptr<ProcessSampler> sampler_;
  Sleeping sleep_;
  MonotonicNow now_;
  std::map<qv::Uuid, Subscriber> subscribers_;
  std::optional<concurrency::TaskHandle> pump_;
  std::int64_t sampleCount_ = 0;
};

}  // namespace qv::processes
