// The process observer: subscribers by key, one pump sampling for all that are due.
#include "processes/ProcessObserver.h"

#include "Concurrency/Sleep.h"

namespace qv::processes {

using concurrency::Async;

std::shared_ptr<ProcessObserver> ProcessObserver::make(const concurrency::Executor& executor,
                                                       std::shared_ptr<ProcessSampler> sampler,
                                                       Sleeping sleep, MonotonicNow now) {
  if (!sleep)
    sleep = [](qv::Duration span, concurrency::CancelToken token) {
      return concurrency::sleepFor(span, std::move(token));
    };
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  return concurrency::makeActor<ProcessObserver>(executor, std::move(sampler), std::move(sleep),
                                                 std::move(now));
}

ProcessObserver::ProcessObserver(concurrency::Badge<ProcessObserver>, const concurrency::Executor& executor,
                                 std::shared_ptr<ProcessSampler> sampler, Sleeping sleep, MonotonicNow now)
    : Actor(executor), sampler_(std::move(sampler)), sleep_(std::move(sleep)), now_(std::move(now)) {}

Async<ProcessObserver::SnapshotStream> ProcessObserver::subscribe(qv::Duration interval,
                                                                  bool includeForeign) {
  return onStrand(&ProcessObserver::subscribeOnStrand, interval, includeForeign);
}
Async<void> ProcessObserver::finishAll() {
  return onStrand(&ProcessObserver::finishAllOnStrand);
}
Async<std::int64_t> ProcessObserver::subscriberCount() {
  return onStrand(&ProcessObserver::subscriberCountOnStrand);
}
Async<bool> ProcessObserver::isPumping() {
  return onStrand(&ProcessObserver::isPumpingOnStrand);
}
Async<std::int64_t> ProcessObserver::sampleCount() {
  return onStrand(&ProcessObserver::sampleCountOnStrand);
}

ProcessObserver::SnapshotStream ProcessObserver::subscribeOnStrand(qv::Duration interval,
                                                                   bool includeForeign) {
  auto [stream, continuation] = SnapshotStream::makeStream(concurrency::BufferingPolicy::bufferingNewest(1));
  auto key = qv::Uuid::random();
  // The hook runs on whichever thread ended the stream: it only queues the removal onto the strand.
  continuation.onTermination([weak = weak_from_this(), key](concurrency::StreamTermination) {
    if (auto self = weak.lock()) self->enqueueOnStrand(&ProcessObserver::unsubscribe, key);
  });
  subscribers_.insert_or_assign(key, Subscriber{interval, includeForeign, continuation, std::nullopt});
  startPumpIfNeeded();
  return std::move(stream);
}

void ProcessObserver::unsubscribe(qv::Uuid key) {
  subscribers_.erase(key);
  if (!subscribers_.empty() || !pump_) return;
  pump_->cancel();
  pump_.reset();
}

void ProcessObserver::finishAllOnStrand() {
  auto ending = std::exchange(subscribers_, {});
  for (auto& [key, subscriber] : ending) subscriber.continuation.finish();
  if (pump_) pump_->cancel();
  pump_.reset();
}

std::int64_t ProcessObserver::subscriberCountOnStrand() const {
  return static_cast<std::int64_t>(subscribers_.size());
}
bool ProcessObserver::isPumpingOnStrand() const {
  return pump_ && !pump_->isFinished();
}
std::int64_t ProcessObserver::sampleCountOnStrand() const {
  return sampleCount_;
}

void ProcessObserver::startPumpIfNeeded() {
  if (isPumpingOnStrand() || subscribers_.empty()) return;
  auto body = [weak = weak_from_this(), sleep = sleep_](concurrency::CancelToken token) {
    return runPump(weak, sleep, std::move(token));
  };
  pump_ = concurrency::spawn(strand(), std::move(body));
}

std::optional<qv::Duration> ProcessObserver::nextTick() const {
  std::optional<qv::Duration> tick;
  for (const auto& [key, subscriber] : subscribers_)
    if (!tick || subscriber.interval < *tick) tick = subscriber.interval;
  return tick;
}

// The loop holds the observer only while it works, never while it sleeps.
Async<void> ProcessObserver::runPump(std::weak_ptr<ProcessObserver> weak, Sleeping sleep,
                                     concurrency::CancelToken token) {
  while (!token.stop_requested()) {
    std::optional<qv::Duration> tick;
    if (auto self = weak.lock()) tick = co_await self->onStrand(&ProcessObserver::nextTick);
    if (!tick) co_return;
    bool slept = co_await sleep(*tick, token);
    if (!slept || token.stop_requested()) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->onStrand(&ProcessObserver::sampleAndDeliver);
  }
}

// On the strand; subscriptions proceed while the sampler reads the table.
Async<void> ProcessObserver::sampleAndDeliver() {
  auto now = now_();
  std::vector<std::pair<qv::Uuid, Subscriber>> due;
  bool wantsForeign = false;
  for (const auto& [key, subscriber] : subscribers_) {
    if (subscriber.lastDeliveredAt && now - *subscriber.lastDeliveredAt < subscriber.interval) continue;
    due.emplace_back(key, subscriber);
    wantsForeign = wantsForeign || subscriber.includeForeign;
  }
  if (due.empty()) co_return;
  auto snapshot = co_await sampler_->snapshot(wantsForeign);
  if (!snapshot) {
    for (const auto& [key, subscriber] : due) {
      subscribers_.erase(key);
      subscriber.continuation.finish(snapshot.error());
    }
    if (subscribers_.empty() && pump_) {
      pump_->cancel();
      pump_.reset();
    }
    co_return;
  }
  ++sampleCount_;
  for (const auto& [key, subscriber] : due) {
    if (subscriber.includeForeign) {
      subscriber.continuation.yield(*snapshot);
    } else {
      std::vector<domain::ProcessSnapshot> own;
      for (const auto& process : *snapshot)
        if (process.isOwnedByUser) own.push_back(process);
      subscriber.continuation.yield(std::move(own));
    }
    if (auto still = subscribers_.find(key); still != subscribers_.end()) still->second.lastDeliveredAt = now;
  }
}

}  // namespace qv::processes
