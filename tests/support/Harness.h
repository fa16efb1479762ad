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

namespace detail {

struct Outcome {
  bool finished = false;
};

// Runs `operation` on `context` and marks `outcome` finished when it ends; an exception reaches whoever
// runs the context. One spawn for the whole test, whatever its operations give.
inline void spawnUntilDone(asio::io_context& context, Async<void> operation, std::shared_ptr<Outcome> outcome) {
  asio::co_spawn(context, std::move(operation), [outcome = std::move(outcome)](std::exception_ptr failure) {
    if (failure) std::rethrow_exception(failure);
    outcome->finished = true;
  });
}

}  // namespace detail

// Starts `operation` on `context` and keeps the outcome where the test can look at it after any number
// of run_one()/poll() steps.
template <class T>
class Started : public detail::Outcome {
 public:
  bool done() const { return finished; }
  const T& value() const { return *value_; }
  T take() { return std::move(*value_); }

  // `operation` is an Async<T> or a coroutine function object giving one. The result travels boxed, so
  // T needs no default constructor.
  template <class Operation>
  static std::shared_ptr<Started> on(asio::io_context& context, Operation operation) {
    auto started = std::make_shared<Started>();
    detail::spawnUntilDone(context, fill(std::move(operation), started), started);
    return started;
  }

 private:
  // The operation lives in this coroutine's frame while it runs.
  template <class Operation>
  static Async<void> fill(Operation operation, std::shared_ptr<Started> started) {
    if constexpr (std::is_invocable_v<Operation&>) {
      started->value_.emplace(co_await operation());
    } else {
      started->value_.emplace(co_await std::move(operation));
    }
  }

  std::optional<T> value_;
};

template <>
class Started<void> : public detail::Outcome {
 public:
  bool done() const { return finished; }

  template <class Operation>
  static std::shared_ptr<Started> on(asio::io_context& context, Operation operation) {
    auto started = std::make_shared<Started>();
    if constexpr (std::is_invocable_v<Operation&>) {
      detail::spawnUntilDone(context, run(std::move(operation)), started);
    } else {
      detail::spawnUntilDone(context, std::move(operation), started);
    }
    return started;
  }

 private:
  template <class Operation>
  static Async<void> run(Operation operation) {
    co_await operation();
  }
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
