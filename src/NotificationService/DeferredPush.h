// Pushes held a few seconds before they leave, and dropped when their device comes back to the app.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Concurrency/Badge.h"
#include "Concurrency/TaskHandle.h"
#include "core/Uuid.h"
#include "domain/Identifiers.h"

namespace qv::notifications {

class DeferredPush final : public std::enable_shared_from_this<DeferredPush> {
 public:
  using Duration = std::chrono::steady_clock::duration;
  // Waits the span; false when the token stopped the wait.
  using Sleep = std::function<concurrency::Async<bool>(Duration, concurrency::CancelToken)>;
  using Send = std::function<concurrency::Async<void>()>;

  static constexpr std::chrono::seconds defaultDelay{7};

  // `sleep` defaults to the monotonic clock's.
  static std::shared_ptr<DeferredPush> make(const concurrency::Executor& executor, Duration delay,
                                            Sleep sleep = {});
  DeferredPush(concurrency::Badge<DeferredPush>, const concurrency::Executor& executor, Duration delay,
               Sleep sleep);

  // Holds one push per event and device: an earlier hold of the same pair is cancelled first. The
  // waiting task holds the registry weakly, so a push still leaves when the registry has gone.
  void hold(const qv::Uuid& event, const domain::DeviceID& device, Send send);
  // Gives the number of held pushes dropped.
  std::int64_t cancelAll(const domain::DeviceID& device);
  void cancel(const qv::Uuid& event, const domain::DeviceID& device);
  std::int64_t heldCount() const;

 private:
  struct Pending {
    std::uint64_t generation = 0;
    concurrency::TaskHandle task;
  };

  static concurrency::Async<void> waitThenSend(std::weak_ptr<DeferredPush> registry, Duration delay,
                                               Sleep sleep, Send send, qv::Uuid event,
                                               domain::DeviceID device, std::uint64_t generation,
                                               concurrency::CancelToken token);
  // Bookkeeping after a send; an entry of a newer hold of the same pair stays.
  void finished(const qv::Uuid& event, const domain::DeviceID& device, std::uint64_t generation);

  concurrency::Executor executor_;
  Duration delay_;
  Sleep sleep_;
  mutable std::mutex mutex_;
  std::uint64_t nextGeneration_ = 0;
  std::unordered_map<domain::DeviceID, std::unordered_map<qv::Uuid, Pending>> pending_;
};

}  // namespace qv::notifications
