// Bounded hand-over into a stream whose consumer pulls at its own pace: a producer whose value does not
// fit waits and tries again, so a slow consumer holds the producer back instead of growing a buffer.
#pragma once

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "Concurrency/AsyncStream.h"
#include "Concurrency/Sleep.h"

namespace qv::agent {

// The buffer a stream fed through yieldWithRoom() keeps: one value ready while the consumer works on
// the one before.
inline concurrency::BufferingPolicy handOverBuffer() { return concurrency::BufferingPolicy::bufferingOldest(1); }

// True once `value` is in the stream; false when the stream ended or `token` was stopped first. The
// stream tells its producer nothing when the consumer takes a value, so a full buffer is retried after
// a short pause that grows to 2 ms while the consumer stays behind.
template <class T, class E>
concurrency::Async<bool> yieldWithRoom(typename concurrency::AsyncStream<T, E>::Continuation output, T value,
                                       concurrency::CancelToken token) {
  std::chrono::microseconds pause{50};
  for (;;) {
    auto result = output.yield(std::move(value));
    if (std::holds_alternative<concurrency::yield_result::Enqueued>(result)) co_return true;
    if (std::holds_alternative<concurrency::yield_result::Terminated>(result)) co_return false;
    value = std::move(std::get<concurrency::yield_result::Dropped<T>>(result).value);
    const bool waited = co_await concurrency::sleepFor(pause, token);
    if (!waited) co_return false;
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(2));
  }
}

}  // namespace qv::agent
