// Helpers that drive coroutines to completion on a test's own io_context.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "Concurrency/Async.h"

namespace qv::concurrency::testing {

// Starts `operation` on `context` and keeps the outcome where the test can look at it after any number
// of run_one()/poll() steps.
template <class T>
class Started {
 public:
  bool done() const { return done_; }
  const T& value() const { return *value_; }
  T take() { return std::move(*value_); }

  // `operation` is an Async<T> or a coroutine function object giving one. The result travels boxed, so
  // T needs no default constructor.
  template <class Operation>
  static std::shared_ptr<Started> on(asio::io_context& context, Operation operation) {
    auto started = std::make_shared<Started>();
    auto boxed = [operation = std::move(operation)]() mutable -> Async<std::optional<T>> {
      if constexpr (std::is_invocable_v<Operation&>) {
        co_return std::optional<T>(std::in_place, co_await operation());
      } else {
        co_return std::optional<T>(std::in_place, co_await std::move(operation));
      }
    };
    asio::co_spawn(context, std::move(boxed), [started](std::exception_ptr failure, std::optional<T> value) {
      if (failure) std::rethrow_exception(failure);
      started->value_ = std::move(value);
      started->done_ = true;
    });
    return started;
  }

 private:
  bool done_ = false;
  std::optional<T> value_;
};

template <>
class Started<void> {
 public:
  bool done() const { return done_; }

  template <class Operation>
  static std::shared_ptr<Started> on(asio::io_context& context, Operation operation) {
    auto started = std::make_shared<Started>();
    asio::co_spawn(context, std::move(operation), [started](std::exception_ptr failure) {
      if (failure) std::rethrow_exception(failure);
      started->done_ = true;
    });
    return started;
  }

 private:
  bool done_ = false;
};

// Starts an Async on the context (a coroutine function object or an awaitable).
template <class T>
std::shared_ptr<Started<T>> start(asio::io_context& context, Async<T> operation) {
  return Started<T>::on(context, std::move(operation));
}

// Runs the context until `operation` has completed and gives its result.
template <class T>
T runToEnd(asio::io_context& context, Async<T> operation) {
  auto started = start(context, std::move(operation));
  context.restart();
  while (!started->done()) {
    if (context.run_one() == 0) break;
  }
  // Nothing is left to run and the operation still waits: it would never end.
  if (!started->done()) throw std::logic_error("the operation never ended: nothing left to run resumes it");
  if constexpr (!std::is_void_v<T>) return started->take();
}

// Runs every handler that is ready, without waiting for more.
inline std::size_t drain(asio::io_context& context) {
  context.restart();
  return context.poll();
}

}  // namespace qv::concurrency::testing
