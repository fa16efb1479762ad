// A stream of values from any number of producers on any thread to one consumer coroutine.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "Concurrency/Async.h"

namespace qv::concurrency {

// How many undelivered values a stream keeps while its consumer is behind.
struct BufferingPolicy {
  enum class Kind { unbounded, bufferingNewest, bufferingOldest };

  Kind kind = Kind::unbounded;
  std::int64_t limit = 0;  // unused when unbounded

  static BufferingPolicy unbounded() { return {}; }
  // Keeps the newest `limit` values; a value arriving at a full buffer pushes out the oldest.
  static BufferingPolicy bufferingNewest(std::int64_t limit) {
    QV_PRECONDITION(limit >= 0);
    return {Kind::bufferingNewest, limit};
  }
  // Keeps the oldest `limit` values; a value arriving at a full buffer is dropped.
  static BufferingPolicy bufferingOldest(std::int64_t limit) {
    QV_PRECONDITION(limit >= 0);
    return {Kind::bufferingOldest, limit};
  }

  bool operator==(const BufferingPolicy&) const = default;
};

// Why a stream ended, as its termination hook is told: the producer finished it, or the consumer went away
// (dropped the stream or had its wait cancelled).
enum class StreamTermination { finished, cancelled };

// What a yield did with its value.
namespace yield_result {
// Buffered or handed to the waiting consumer; `remaining` is the room left (INT64_MAX when unbounded).
struct Enqueued {
  std::int64_t remaining = 0;
  bool operator==(const Enqueued&) const = default;
};
// The buffer was full: this value, or under newest-N the oldest buffered one, was discarded.
template <class T>
struct Dropped {
  T value;
  bool operator==(const Dropped&) const = default;
};
// The stream has ended; the value was discarded.
struct Terminated {
  bool operator==(const Terminated&) const = default;
};
}  // namespace yield_result

template <class T>
using YieldResult = std::variant<yield_result::Enqueued, yield_result::Dropped<T>, yield_result::Terminated>;

namespace detail {

template <class E>
struct StreamFailure {
  std::optional<E> error;  // set by finish(E), cleared once delivered to the consumer
};
template <>
struct StreamFailure<void> {};

template <class T, class E>
struct StreamState {
  using NextResult = std::conditional_t<std::is_void_v<E>, std::optional<T>, std::expected<std::optional<T>, E>>;
  using TerminationHook = std::move_only_function<void(StreamTermination)>;

  explicit StreamState(BufferingPolicy policy) : policy(policy) {}

  std::mutex mutex;
  const BufferingPolicy policy;
  // Everything below is guarded by mutex.
  std::deque<T> pending;
  std::optional<Waiter<NextResult>> consumer;  // parked only while `pending` is empty
  std::optional<Waiter<void>> drainWaiter;     // a producer waiting for `pending` to empty
  bool terminal = false;
  std::optional<StreamTermination> termination;  // how it ended, once it has
  StreamFailure<E> failure;
  TerminationHook onTermination;

  std::int64_t room(std::size_t count) const {
    if (policy.kind == BufferingPolicy::Kind::unbounded) return std::numeric_limits<std::int64_t>::max();
    return policy.limit - static_cast<std::int64_t>(count);
  }

  // What the consumer gets once the buffer is drained: the failure once, then the plain end. Under mutex.
  NextResult endResult() {
    if constexpr (!std::is_void_v<E>) {
      if (failure.error) {
        auto error = std::move(*failure.error);
        failure.error.reset();
        return std::unexpected(std::move(error));
      }
    }
    return NextResult(std::optional<T>());
  }

  YieldResult<T> yield(T value) {
    std::unique_lock lock(mutex);
    if (terminal) return yield_result::Terminated{};
    if (consumer) {
      Waiter<NextResult> waiter = std::move(*consumer);
      consumer.reset();
      const std::int64_t remaining = room(0);
      lock.unlock();
      waiter.resume(NextResult(std::optional<T>(std::move(value))));
      return yield_result::Enqueued{remaining};
    }
    const std::size_t count = pending.size();
    const bool hasRoom = policy.kind == BufferingPolicy::Kind::unbounded ||
                         static_cast<std::int64_t>(count) < policy.limit;
    if (hasRoom) {
      pending.push_back(std::move(value));
      return yield_result::Enqueued{room(count + 1)};
    }
    if (policy.kind == BufferingPolicy::Kind::bufferingNewest && count > 0) {
      T oldest = std::move(pending.front());
      pending.pop_front();
      pending.push_back(std::move(value));
      return yield_result::Dropped<T>{std::move(oldest)};
    }
    return yield_result::Dropped<T>{std::move(value)};
  }

  // Ends the stream from either side. The hook runs before the waiting consumer is released, outside the
  // lock; a stream that has already ended is left as it is.
  template <class... Failure>
  void terminate(StreamTermination reason, bool discardPending, Failure&&... error) {
    TerminationHook hook;
    std::optional<Waiter<NextResult>> waiter;
    std::optional<NextResult> delivery;
    std::optional<Waiter<void>> drained;
    {
      std::lock_guard lock(mutex);
      if (!terminal) {
        terminal = true;
        termination = reason;
        if constexpr (sizeof...(Failure) > 0) failure.error.emplace(std::forward<Failure>(error)...);
        hook = std::exchange(onTermination, nullptr);
        if (consumer) {
          waiter = std::move(consumer);
          consumer.reset();
          delivery = endResult();
        }
      }
      if (discardPending) pending.clear();
      drained = takeDrainWaiter();
    }
    if (hook) hook(reason);
    if (waiter) waiter->resume(std::move(*delivery));
    if (drained) drained->resume();
  }

  // The waiting producer, once nothing is pending or the stream has ended. Under mutex.
  std::optional<Waiter<void>> takeDrainWaiter() {
    if (!drainWaiter || !(pending.empty() || terminal)) return std::nullopt;
    auto waiter = std::move(drainWaiter);
    drainWaiter.reset();
    return waiter;
  }

  void setOnTermination(TerminationHook hook) {
    std::unique_lock lock(mutex);
    if (!terminal) {
      onTermination = std::move(hook);
      return;
    }
    // Set too late to be told later: it learns at once how the stream ended.
    const StreamTermination reason = *termination;
    lock.unlock();
    if (hook) hook(reason);
  }
};

// Shared by all copies of one stream's continuation; the last copy to go finishes the stream, so a
// consumer is never left waiting on a stream nobody can feed any more.
template <class T, class E>
struct ProducerLink {
  explicit ProducerLink(std::shared_ptr<StreamState<T, E>> state) : state(std::move(state)) {}
  ProducerLink(const ProducerLink&) = delete;
  ProducerLink& operator=(const ProducerLink&) = delete;
  ~ProducerLink() { state->terminate(StreamTermination::finished, false); }

  std::shared_ptr<StreamState<T, E>> state;
};

// Cancels a waiting next() when its token is stopped.
template <class T, class E>
struct ConsumerCancel {
  std::shared_ptr<StreamState<T, E>> state;
  void operator()() const { state->terminate(StreamTermination::cancelled, false); }
};

}  // namespace detail

// A stream with one consumer: `co_await stream.next()` gives the next value, or nothing once the stream has
// ended and its buffer is drained. With an error type E, the producer may finish with an error, which
// next() reports once, after the buffered values (std::expected<std::optional<T>, E>).
//
// Producers hold a Continuation (copyable, usable from any thread). Values yielded after the end are
// discarded; values buffered before finish() are still delivered. Dropping the stream object, or a stop
// request on the token of a waiting next(), ends the stream as cancelled; dropping the last copy of the
// continuation finishes it. The termination hook runs exactly once, outside the lock, on whichever thread
// ended the stream (possibly one that requested a stop), so it must be short and must not block.
template <class T, class E = void>
class AsyncStream {
  using State = detail::StreamState<T, E>;

 public:
  using NextResult = typename State::NextResult;

  class Continuation {
   public:
    YieldResult<T> yield(T value) const { return link_->state->yield(std::move(value)); }

    void finish() const { link_->state->terminate(StreamTermination::finished, false); }

    template <class F = E>
      requires(!std::is_void_v<F>)
    void finish(F error) const {
      link_->state->terminate(StreamTermination::finished, false, std::move(error));
    }

    // Returns once the consumer has taken every value yielded so far, or the stream has ended, or `token`
    // was stopped. Lets a producer stay one value ahead of its consumer. One producer may wait at a time.
    Async<void> drained(CancelToken token = {}) const { return drainedOf(link_->state, std::move(token)); }

    // Replaces the termination hook. Set after the stream has ended, it runs at once.
    void onTermination(std::move_only_function<void(StreamTermination)> hook) const {
      link_->state->setOnTermination(std::move(hook));
    }

   private:
    friend class AsyncStream;
    explicit Continuation(std::shared_ptr<State> state)
        : link_(std::make_shared<detail::ProducerLink<T, E>>(std::move(state))) {}

    static Async<void> drainedOf(std::shared_ptr<State> state, CancelToken token) {
      {
        std::lock_guard lock(state->mutex);
        if (state->pending.empty() || state->terminal) co_return;
      }
      auto executor = co_await asio::this_coro::executor;
      auto release = [state] {
        std::unique_lock lock(state->mutex);
        auto waiter = std::move(state->drainWaiter);
        state->drainWaiter.reset();
        lock.unlock();
        if (waiter) waiter->resume();
      };
      std::optional<std::stop_callback<decltype(release)>> onStop;
      if (token.stop_possible()) onStop.emplace(token, release);
      auto park = [&state, &token](Waiter<void> waiter) {
        std::unique_lock lock(state->mutex);
        if (state->pending.empty() || state->terminal || token.stop_requested()) {
          lock.unlock();
          waiter.resume();
          return;
        }
        QV_PRECONDITION(!state->drainWaiter);
        state->drainWaiter.emplace(std::move(waiter));
      };
      co_await suspend<void>(executor, std::move(park));
    }

    std::shared_ptr<detail::ProducerLink<T, E>> link_;
  };

  static std::pair<AsyncStream, Continuation> makeStream(BufferingPolicy policy = BufferingPolicy::unbounded()) {
    auto state = std::make_shared<State>(policy);
    return {AsyncStream(state), Continuation(state)};
  }

  AsyncStream(AsyncStream&& other) noexcept = default;
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;
  ~AsyncStream() { cancel(); }

  // The next value, or nothing at the end. Only one next() may wait at a time. A stop request on `token`
  // while waiting ends the whole stream as cancelled.
  Async<NextResult> next(CancelToken token = {}) {
    QV_PRECONDITION(state_);
    return nextOf(state_, std::move(token));
  }

  // What next() would give at once (a buffered value, or the end), without waiting; nothing when
  // next() would wait.
  std::optional<NextResult> tryNext() {
    QV_PRECONDITION(state_);
    return takeReady(*state_);
  }

 private:
  explicit AsyncStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void cancel() {
    if (state_) state_->terminate(StreamTermination::cancelled, true);
  }

  static std::optional<NextResult> take(State& state) {
    if (!state.pending.empty()) {
      NextResult result(std::optional<T>(std::move(state.pending.front())));
      state.pending.pop_front();
      return result;
    }
    if (state.terminal) return state.endResult();
    return std::nullopt;
  }

  static std::optional<NextResult> takeReady(State& state) {
    std::unique_lock lock(state.mutex);
    auto ready = take(state);
    if (!ready) return std::nullopt;
    auto drained = state.takeDrainWaiter();
    lock.unlock();
    if (drained) drained->resume();
    return ready;
  }

  static Async<NextResult> nextOf(std::shared_ptr<State> state, CancelToken token) {
    if (auto ready = takeReady(*state)) co_return std::move(*ready);
    auto executor = co_await asio::this_coro::executor;
    std::optional<std::stop_callback<detail::ConsumerCancel<T, E>>> onStop;
    if (token.stop_possible()) onStop.emplace(token, detail::ConsumerCancel<T, E>{state});
    auto park = [&state](Waiter<NextResult> waiter) {
      std::unique_lock lock(state->mutex);
      if (auto ready = take(*state)) {
        auto drained = state->takeDrainWaiter();
        lock.unlock();
        waiter.resume(std::move(*ready));
        if (drained) drained->resume();
        return;
      }
      QV_PRECONDITION(!state->consumer);
      state->consumer.emplace(std::move(waiter));
    };
    NextResult result = co_await suspend<NextResult>(executor, std::move(park));
    co_return result;
  }

  std::shared_ptr<State> state_;
};

}  // namespace qv::concurrency
