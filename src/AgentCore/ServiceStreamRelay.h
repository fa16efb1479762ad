// The relay behind a service's streamed answer: values move from a source stream to the answer's items
// one at a time, the next taken only once the reader has taken the last one, so a slow reader leaves
// the bound to the source's own buffering.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"

namespace qv::agent {

namespace detail {
template <class T>
struct IsAsync : std::false_type {};
template <class T>
struct IsAsync<concurrency::Async<T>> : std::true_type {};
}  // namespace detail

// Moves values from `source` to `sink` as `convert` makes them (none: skipped; `convert` may also answer
// asynchronously); the end of the source ends the sink, its failure ends it as `fail` maps it.
template <class T, class E, class Sink, class Convert, class Fail>
concurrency::Async<void> relayStream(std::shared_ptr<concurrency::AsyncStream<T, E>> source, Sink sink, Convert convert,
                                     Fail fail, concurrency::CancelToken token) {
  for (;;) {
    auto next = co_await source->next(token);
    std::optional<T> value;
    if constexpr (std::is_void_v<E>) {
      value = std::move(next);
    } else {
      if (!next) {
        sink.finish(fail(next.error()));
        co_return;
      }
      value = std::move(*next);
    }
    if (!value) break;
    using Converted = std::invoke_result_t<Convert&, T>;
    if constexpr (detail::IsAsync<Converted>::value) {
      auto converted = co_await convert(std::move(*value));
      if (!converted) continue;
      if (std::holds_alternative<concurrency::yield_result::Terminated>(sink.yield(std::move(*converted)))) co_return;
    } else {
      auto converted = convert(std::move(*value));
      if (!converted) continue;
      if (std::holds_alternative<concurrency::yield_result::Terminated>(sink.yield(std::move(*converted)))) co_return;
    }
    co_await sink.drained(token);
  }
  sink.finish();
}

// A sink whose end (the reader cancelled or went away) cancels the task that feeds it.
template <class Sink>
void stopWithSink(const Sink& sink, concurrency::TaskHandle task) {
  sink.onTermination([task](concurrency::StreamTermination) { task.cancel(); });
}

}  // namespace qv::agent
