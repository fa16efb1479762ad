// A bounded queue between producers and consumers, with back-pressure or drop-oldest when it is full.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "Concurrency/Actor.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"

namespace qv::concurrency {

// The names every BoundedStream<T> shares, whatever its element type.
struct BoundedStreamTypes {
  // What send() does when the buffer is full.
  enum class OverflowPolicy { suspendProducer, dropOldest };
  enum class SendFailure {
    finished,   // the stream was finished before the value could be buffered
    cancelled,  // the producer was cancelled while it waited for space
  };
};

// Values come out in the order they went in. A full buffer holds producers back (suspendProducer) or
// discards its oldest value (dropOldest). finish() lets consumers drain what is buffered and then see the
// end. A producer or consumer cancelled while it waits is released at once. Waiters are served in the order
// they arrived.
template <class T>
class BoundedStream final : public Actor,
                            public BoundedStreamTypes,
                            public std::enable_shared_from_this<BoundedStream<T>> {
 public:
  // A capacity below 1 is a programming error.
  static std::shared_ptr<BoundedStream> make(const Executor& executor, std::int64_t capacity, OverflowPolicy policy) {
    QV_PRECONDITION(capacity >= 1);
    return makeActor<BoundedStream>(executor, capacity, policy);
  }

  BoundedStream(Badge<BoundedStream>, const Executor& executor, std::int64_t capacity, OverflowPolicy policy)
      : Actor(executor), capacity_(capacity), policy_(policy) {
    QV_PRECONDITION(capacity_ >= 1);
  }

  // Buffers the value, waiting for room under suspendProducer. A stop on `token` matters only while waiting.
  Async<std::expected<void, SendFailure>> send(T value, CancelToken token = {}) {
    return this->onStrand(&BoundedStream::sendOnStrand, std::move(value), std::move(token));
  }

  // The next value; nothing once the stream is finished and drained, or when `token` is stopped while
  // waiting (the stream itself stays open then).
  Async<std::optional<T>> next(CancelToken token = {}) {
    return this->onStrand(&BoundedStream::nextOnStrand, std::move(token));
  }

  // Ends the stream; a second call changes nothing.
  Async<void> finish() { return this->onStrand(&BoundedStream::finishOnStrand); }

  // A fresh stream of the values, fed by a pump task that calls next(); several readers share the values
  // between them. The pump ends when this stream ends or when the reader drops the returned stream.
  AsyncStream<T> values() {
    auto [stream, continuation] = AsyncStream<T>::makeStream();
    auto pump = [self = this->shared_from_this(), continuation](CancelToken token) -> Async<void> {
      // A reader that has gone away takes no more values from the other readers.
      while (!token.stop_requested()) {
        std::optional<T> value = co_await self->next(token);
        if (!value) break;
        continuation.yield(std::move(*value));
      }
      continuation.finish();
    };
    TaskHandle task = spawn(generalExecutor(), std::move(pump));
    continuation.onTermination([task](StreamTermination) { task.cancel(); });
    return std::move(stream);
  }

  Async<std::int64_t> count() {
    return read([](const BoundedStream& stream) { return static_cast<std::int64_t>(stream.buffer_.size()); });
  }
  Async<bool> isFull() {
    return read([](const BoundedStream& stream) { return stream.full(); });
  }
  Async<std::int64_t> droppedCount() {
    return read([](const BoundedStream& stream) { return stream.droppedCount_; });
  }

 private:
  enum class WakeOutcome { spaceAvailable, streamFinished, cancelled };

  template <class Reader>
  auto read(Reader reader) {
    using Value = decltype(reader(*this));
    auto body = [self = this->shared_from_this(), reader]() -> Async<Value> { co_return reader(*self); };
    return isolated(std::move(body));
  }

  bool full() const { return static_cast<std::int64_t>(buffer_.size()) >= capacity_; }

  void append(T value) {
    buffer_.push_back(std::move(value));
    wakeConsumer();
  }

  Async<std::expected<void, SendFailure>> sendOnStrand(T value, CancelToken token) {
    if (finished_) co_return std::unexpected(SendFailure::finished);
    if (!full()) {
      append(std::move(value));
      co_return std::expected<void, SendFailure>();
    }
    if (policy_ == OverflowPolicy::dropOldest) {
      buffer_.pop_front();
      ++droppedCount_;
      append(std::move(value));
      co_return std::expected<void, SendFailure>();
    }
    for (;;) {
      if (!full()) {
        append(std::move(value));
        co_return std::expected<void, SendFailure>();
      }
      if (finished_) co_return std::unexpected(SendFailure::finished);
      const WakeOutcome outcome = co_await waitForSpace(token);
      if (finished_) co_return std::unexpected(SendFailure::finished);
      if (outcome == WakeOutcome::cancelled) co_return std::unexpected(SendFailure::cancelled);
      // Space was made, but another producer may take it first; then this one waits again.
    }
  }

  Async<WakeOutcome> waitForSpace(const CancelToken& token) {
    const std::uint64_t waiter = nextWaiterID_++;
    std::stop_callback onStop(token, [weak = this->weak_from_this(), waiter] {
      if (auto self = weak.lock()) self->enqueue([self, waiter] { self->cancelProducer(waiter); });
    });
    auto executor = co_await asio::this_coro::executor;
    auto park = [this, waiter](Waiter<WakeOutcome> parked) {
      if (finished_) {
        parked.resume(WakeOutcome::streamFinished);
      } else if (full()) {
        waitingProducers_.emplace(waiter, std::move(parked));
      } else {
        parked.resume(WakeOutcome::spaceAvailable);
      }
    };
    const WakeOutcome outcome = co_await suspend<WakeOutcome>(executor, std::move(park));
    co_return outcome;
  }

  Async<std::optional<T>> nextOnStrand(const CancelToken& token) {
    if (auto value = takeOldest()) co_return value;
    if (finished_) co_return std::nullopt;
    const std::uint64_t waiter = nextWaiterID_++;
    std::stop_callback onStop(token, [weak = this->weak_from_this(), waiter] {
      if (auto self = weak.lock()) self->enqueue([self, waiter] { self->cancelConsumer(waiter); });
    });
    auto executor = co_await asio::this_coro::executor;
    auto park = [this, waiter](Waiter<std::optional<T>> parked) {
      if (!finished_ && buffer_.empty()) {
        waitingConsumers_.emplace(waiter, std::move(parked));
      } else {
        parked.resume(takeOldest());
      }
    };
    std::optional<T> value = co_await suspend<std::optional<T>>(executor, std::move(park));
    co_return value;
  }

  // Removes the oldest buffered value, if any, and lets one producer know there is room.
  std::optional<T> takeOldest() {
    if (buffer_.empty()) return std::nullopt;
    std::optional<T> value(std::move(buffer_.front()));
    buffer_.pop_front();
    wakeProducer();
    return value;
  }

  void wakeConsumer() {
    if (buffer_.empty() || waitingConsumers_.empty()) return;
    auto first = waitingConsumers_.begin();
    Waiter<std::optional<T>> consumer = std::move(first->second);
    waitingConsumers_.erase(first);
    consumer.resume(takeOldest());
  }

  void wakeProducer() {
    if (waitingProducers_.empty()) return;
    auto first = waitingProducers_.begin();
    Waiter<WakeOutcome> producer = std::move(first->second);
    waitingProducers_.erase(first);
    producer.resume(WakeOutcome::spaceAvailable);
  }

  void cancelConsumer(std::uint64_t waiter) {
    auto found = waitingConsumers_.find(waiter);
    if (found == waitingConsumers_.end()) return;
    Waiter<std::optional<T>> consumer = std::move(found->second);
    waitingConsumers_.erase(found);
    consumer.resume(std::optional<T>());
  }

  void cancelProducer(std::uint64_t waiter) {
    auto found = waitingProducers_.find(waiter);
    if (found == waitingProducers_.end()) return;
    Waiter<WakeOutcome> producer = std::move(found->second);
    waitingProducers_.erase(found);
    producer.resume(WakeOutcome::cancelled);
  }

  void finishOnStrand() {
    if (finished_) return;
    finished_ = true;
    auto consumers = std::exchange(waitingConsumers_, {});
    for (auto& [waiter, consumer] : consumers) consumer.resume(std::optional<T>());
    auto producers = std::exchange(waitingProducers_, {});
    for (auto& [waiter, producer] : producers) producer.resume(WakeOutcome::streamFinished);
  }

  const std::int64_t capacity_;
  const OverflowPolicy policy_;
  std::deque<T> buffer_;
  bool finished_ = false;
  // Keyed by waiter number, which grows with arrival: the first entry is the longest waiting.
  std::map<std::uint64_t, Waiter<std::optional<T>>> waitingConsumers_;
  std::map<std::uint64_t, Waiter<WakeOutcome>> waitingProducers_;
  std::uint64_t nextWaiterID_ = 0;
  std::int64_t droppedCount_ = 0;
};

}  // namespace qv::concurrency
