// Fans one sequence of values out to any number of subscribers, each with its own buffer.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Concurrency/AsyncStream.h"
#include "Concurrency/Badge.h"

namespace qv::concurrency {

// Every value sent reaches every subscriber that exists at that moment, in send order; senders never
// wait (a slow subscriber loses values under its buffering policy instead). A subscriber whose consumer
// goes away is forgotten; finish() ends every subscriber's stream. With a hold limit, up to that many
// values sent while nobody listens are kept for the first subscriber to arrive. May be used from any
// thread; held by shared_ptr.
template <class T>
class BroadcastStream final : public std::enable_shared_from_this<BroadcastStream<T>> {
  using Input = typename AsyncStream<T>::Continuation;

 public:
  // A hold limit below 1 holds nothing.
  static std::shared_ptr<BroadcastStream> make(BufferingPolicy bufferingPolicy = BufferingPolicy::unbounded(),
                                               std::int64_t holdLimit = 0) {
    return makeActor<BroadcastStream>(bufferingPolicy, holdLimit);
  }

  BroadcastStream(Badge<BroadcastStream>, BufferingPolicy bufferingPolicy, std::int64_t holdLimit)
      : bufferingPolicy_(bufferingPolicy), holdLimit_(holdLimit < 1 ? 0 : holdLimit) {}

  // A new stream of every value sent from now on (and of the held values, for the first subscriber).
  AsyncStream<T> subscribe() {
    auto [stream, input] = AsyncStream<T>::makeStream(bufferingPolicy_);
    std::uint64_t number = 0;
    {
      std::unique_lock lock(mutex_);
      if (finished_) {
        lock.unlock();
        input.finish();
        return std::move(stream);
      }
      number = nextID_++;
      subscribers_.emplace(number, input);
      // The only yields under the lock: before the termination hook exists, nothing can call back in.
      for (auto& value : held_) input.yield(std::move(value));
      held_.clear();
    }
    input.onTermination([weak = this->weak_from_this(), number](StreamTermination) {
      if (auto self = weak.lock()) self->remove(number);
    });
    return std::move(stream);
  }

  void send(const T& value) {
    std::vector<Input> inputs;
    {
      std::lock_guard lock(mutex_);
      if (subscribers_.empty() && holdLimit_ >= 1 && !finished_) {
        held_.push_back(value);
        if (static_cast<std::int64_t>(held_.size()) > holdLimit_) held_.pop_front();
      }
      inputs.reserve(subscribers_.size());
      for (const auto& [number, input] : subscribers_) inputs.push_back(input);
    }
    for (const auto& input : inputs) input.yield(value);
  }

  // Ends every subscriber's stream; later subscribers get streams that have already ended.
  void finish() {
    std::map<std::uint64_t, Input> ending;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      held_.clear();
      ending.swap(subscribers_);
    }
    for (const auto& [number, input] : ending) input.finish();
  }

  std::int64_t subscriberCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int64_t>(subscribers_.size());
  }

 private:
  void remove(std::uint64_t number) {
    std::unique_lock lock(mutex_);
    auto found = subscribers_.find(number);
    if (found == subscribers_.end()) return;
    Input input = std::move(found->second);
    subscribers_.erase(found);
    // The input's last copy may finish its stream; that must not happen under our lock.
    lock.unlock();
  }

  const BufferingPolicy bufferingPolicy_;
  const std::int64_t holdLimit_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Input> subscribers_;
  std::uint64_t nextID_ = 0;
  bool finished_ = false;
  std::deque<T> held_;
};

}  // namespace qv::concurrency
