// Waiting from a test's own thread for an operation that runs on a context's threads.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "Concurrency/Async.h"

namespace qv::testing {

// No bound: the test waits as long as the operation takes.
inline constexpr std::chrono::milliseconds unbounded = std::chrono::milliseconds::max();

namespace detail {

// The one spawn and future of a test unit, whatever its operations give.
inline void awaitDone(const concurrency::Executor& executor, concurrency::Async<void> operation,
                      std::chrono::milliseconds limit, const char* lateness) {
  auto future = asio::co_spawn(executor, std::move(operation), asio::use_future);
  if (limit != unbounded && future.wait_for(limit) != std::future_status::ready) throw std::runtime_error(lateness);
  future.get();
}

// Shared with the operation, which may still finish after a test that gave up on it.
template <class T>
concurrency::Async<void> keep(concurrency::Async<T> operation, std::shared_ptr<std::optional<T>> result) {
  result->emplace(co_await std::move(operation));
}

}  // namespace detail

// Runs `operation` on `executor` and gives its result, or its exception. Past `limit` the test fails
// with `lateness` rather than hang. The result travels boxed, so it needs no default constructor.
template <class T>
T awaitOn(const concurrency::Executor& executor, concurrency::Async<T> operation,
          std::chrono::milliseconds limit = unbounded, const char* lateness = "operation did not finish in time") {
  if constexpr (std::is_void_v<T>) {
    detail::awaitDone(executor, std::move(operation), limit, lateness);
  } else {
    auto result = std::make_shared<std::optional<T>>();
    detail::awaitDone(executor, detail::keep(std::move(operation), result), limit, lateness);
    return std::move(**result);
  }
}

}  // namespace qv::testing
