// What the CI and review benches share: a coroutine run to its end on its own io_context, and the wall
// time of a piece of work.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <future>

#include "Concurrency/Async.h"

namespace qv::bench {

template <class T>
T await(asio::io_context& context, qv::concurrency::Async<T> operation) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(context, std::move(operation), [&](std::exception_ptr failure, T value) {
    if (failure) std::rethrow_exception(failure);
    promise.set_value(std::move(value));
  });
  // Until this operation ends: the transport keeps connections (and their waits) open between calls.
  context.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) context.run_one();
  return future.get();
}

inline double secondsOf(const std::function<bool()>& work, bool& succeeded) {
  const auto started = std::chrono::steady_clock::now();
  succeeded = work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace qv::bench
