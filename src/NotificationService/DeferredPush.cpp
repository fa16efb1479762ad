// Held pushes: one waiting task per event and device, cancelled by a newer hold or an active report.
#include "NotificationService/DeferredPush.h"

#include "Concurrency/Sleep.h"

namespace qv::notifications {

using concurrency::Async;

std::shared_ptr<DeferredPush> DeferredPush::make(const concurrency::Executor& executor, Duration delay,
                                                 Sleep sleep) {
  if (!sleep)
    sleep = [](Duration span, concurrency::CancelToken token) { return concurrency::sleepFor(span, token); };
  return concurrency::makeActor<DeferredPush>(executor, delay, std::move(sleep));
}

DeferredPush::DeferredPush(concurrency::Badge<DeferredPush>, const concurrency::Executor& executor,
                           Duration delay, Sleep sleep)
    : executor_(executor), delay_(delay), sleep_(std::move(sleep)) {}

void DeferredPush::hold(const qv::Uuid& event, const domain::DeviceID& device, Send send) {
  cancel(event, device);
  std::lock_guard lock(mutex_);
  const auto generation = ++nextGeneration_;
  auto body = [registry = weak_from_this(), delay = delay_, sleep = sleep_, send = std::move(send), event,
               device, generation](concurrency::CancelToken token) mutable {
    return waitThenSend(std::move(registry), delay, std::move(sleep), std::move(send), event,
                        std::move(device), generation, token);
  };
  pending_[device].insert_or_assign(event,
                                    Pending{generation, concurrency::spawn(executor_, std::move(body))});
}

Async<void> DeferredPush::waitThenSend(std::weak_ptr<DeferredPush> registry, Duration delay, Sleep sleep,
                                       Send send, qv::Uuid event, domain::DeviceID device,
                                       std::uint64_t generation, concurrency::CancelToken token) {
  const bool waited = co_await sleep(delay, token);
  if (!waited || token.stop_requested()) co_return;
  co_await send();
  if (auto alive = registry.lock()) alive->finished(event, device, generation);
}

std::int64_t DeferredPush::cancelAll(const domain::DeviceID& device) {
  std::unordered_map<qv::Uuid, Pending> dropped;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(device);
    if (found == pending_.end()) return 0;
    dropped = std::move(found->second);
    pending_.erase(found);
  }
  for (const auto& [event, held] : dropped) held.task.cancel();
  return static_cast<std::int64_t>(dropped.size());
}

void DeferredPush::cancel(const qv::Uuid& event, const domain::DeviceID& device) {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(device);
  if (found == pending_.end()) return;
  auto held = found->second.find(event);
  if (held == found->second.end()) return;
  held->second.task.cancel();
  found->second.erase(held);
  if (found->second.empty()) pending_.erase(found);
}

void DeferredPush::finished(const qv::Uuid& event, const domain::DeviceID& device, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  auto found = pending_.find(device);
  if (found == pending_.end()) return;
  auto held = found->second.find(event);
  if (held == found->second.end() || held->second.generation != generation) return;
  found->second.erase(held);
  if (found->second.empty()) pending_.erase(found);
}

std::int64_t DeferredPush::heldCount() const {
  std::lock_guard lock(mutex_);
  std::int64_t count = 0;
  for (const auto& [device, held] : pending_) count += static_cast<std::int64_t>(held.size());
  return count;
}

}  // namespace qv::notifications
