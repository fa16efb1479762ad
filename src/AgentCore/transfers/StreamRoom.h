// Bounded hand-over into a stream whose consumer pulls at its own pace: a producer whose value does not
// fit waits until the consumer has taken the buffered one, so a slow consumer holds the producer back
// instead of growing a buffer.
#pragma once

#include <utility>
#include <variant>

#include "Concurrency/AsyncStream.h"

namespace qv::agent {

// The buffer a stream fed through yieldWithRoom() keeps: one value ready while the consumer works on
// the one before.
inline concurrency::BufferingPolicy handOverBuffer() { return concurrency::BufferingPolicy::bufferingOldest(1); }

// True once `value` is in the stream; false when the stream ended or `token` was stopped first. A full
// buffer is tried again as soon as the consumer has taken what it holds.
template <class T, class E>
concurrency::Async<bool> yieldWithRoom(typename concurrency::AsyncStream<T, E>::Continuation output, T value,
                                       concurrency::CancelToken token) {
  for (;;) {
    auto result = output.yield(std::move(value));
    if (std::holds_alternative<concurrency::yield_result::Enqueued>(result)) co_return true;
    if (std::holds_alternative<concurrency::yield_result::Terminated>(result)) co_return false;
    value = std::move(std::get<concurrency::yield_result::Dropped<T>>(result).value);
    if (token.stop_requested()) co_return false;
    co_await output.drained(token);
    if (token.stop_requested()) co_return false;
  }
}

}  // namespace qv::agent
