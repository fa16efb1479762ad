// The coroutine vocabulary of the agent: Async<T>, cancel tokens, one-shot waiters and suspend().
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <stop_token>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/Error.h"

namespace qv::concurrency {

// A coroutine that produces a T; awaited with co_await from another Async.
template <class T>
using Async = asio::awaitable<T>;

// The executor every coroutine, actor and timer of the agent runs on.
using Executor = asio::any_io_executor;

// Cancellation is explicit: operations that can be cancelled take a token, their owner keeps the source.
using CancelToken = std::stop_token;
using CancelSource = std::stop_source;

namespace detail {

template <class T>
struct WaiterSignature {
  using type = void(T);
};
template <>
struct WaiterSignature<void> {
  using type = void();
};

}  // namespace detail

// A suspended coroutine waiting for one value, resumed at most once. resume() never runs the coroutine
// inline: it posts it to the coroutine's own executor, so whoever resumes may hold locks or actor state
// without the waiter running into them. A waiter destroyed without being resumed destroys the parked
// coroutine frames instead (their destructors run, the coroutine never continues).
template <class T = void>
class Waiter {
 public:
  using Resumer = std::move_only_function<typename detail::WaiterSignature<T>::type>;

  Waiter() = default;
  explicit Waiter(Resumer resumer) : resumer_(std::move(resumer)) {}
  Waiter(Waiter&& other) noexcept : resumer_(std::exchange(other.resumer_, nullptr)) {}
  Waiter& operator=(Waiter&& other) noexcept {
    if (this != &other) {
      Resumer previous = std::exchange(resumer_, std::exchange(other.resumer_, nullptr));
    }
    return *this;
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  ~Waiter() = default;

  // True until resume() has been called (or the waiter was moved from).
  bool isArmed() const noexcept { return static_cast<bool>(resumer_); }

  void resume()
    requires std::is_void_v<T>
  {
    QV_PRECONDITION(resumer_);
    Resumer resumer = std::exchange(resumer_, nullptr);
    resumer();
  }

  template <class U>
    requires(!std::is_void_v<T> && std::is_constructible_v<T, U &&>)
  void resume(U&& value) {
    QV_PRECONDITION(resumer_);
    Resumer resumer = std::exchange(resumer_, nullptr);
    resumer(T(std::forward<U>(value)));
  }

 private:
  Resumer resumer_;
};

namespace detail {

// Holds the coroutine's completion handler together with a tracked copy of its executor, so the
// io_context keeps running while a coroutine is parked in some table. Whoever resumes or drops the waiter
// (a PTY reader, a blocking job, another io thread) only posts: the handler and the tracked work travel
// inside the posted job and are let go on an io thread. Were the work released on a foreign thread, the
// last release could stop an io_context that its owner is already destroying.
template <class T, class Handler>
class ParkedHandler {
 public:
  ParkedHandler(Handler handler, Executor tracked) : tracked_(std::move(tracked)), handler_(std::move(handler)) {}
  ParkedHandler(ParkedHandler&& other) noexcept
      : tracked_(std::move(other.tracked_)), handler_(std::move(other.handler_)), armed_(std::exchange(other.armed_, false)) {}
  ParkedHandler& operator=(ParkedHandler&&) = delete;
  ParkedHandler(const ParkedHandler&) = delete;
  ParkedHandler& operator=(const ParkedHandler&) = delete;

  // Dropped without a resume: the parked frames are destroyed on the io side.
  ~ParkedHandler() {
    if (!armed_) return;
    auto target = asio::prefer(tracked_, asio::execution::outstanding_work.untracked);
    asio::post(target, [handler = std::move(handler_), tracked = std::move(tracked_)]() mutable {});
  }

  void operator()()
    requires std::is_void_v<T>
  {
    armed_ = false;
    auto target = asio::prefer(tracked_, asio::execution::outstanding_work.untracked);
    asio::post(target, [handler = std::move(handler_), tracked = std::move(tracked_)]() mutable { std::move(handler)(); });
  }

  template <class U = T>
    requires(!std::is_void_v<U>)
  void operator()(U value) {
    armed_ = false;
    auto target = asio::prefer(tracked_, asio::execution::outstanding_work.untracked);
    asio::post(target, [handler = std::move(handler_), tracked = std::move(tracked_), value = std::move(value)]() mutable {
      std::move(handler)(std::move(value));
    });
  }

 private:
  Executor tracked_;
  Handler handler_;
  bool armed_ = true;
};

}  // namespace detail

// Suspends the calling coroutine and hands its continuation, as a Waiter, to `init`, which runs at once
// on the calling thread after the coroutine has suspended (for an actor body: still on its strand, so
// `init` may store the waiter in the actor's tables atomically with the checks that led here).
// `executor` is the caller's own executor (`co_await asio::this_coro::executor`); the coroutine is
// always resumed there.
template <class T, class ExecutorType, class Init>
Async<T> suspend(const ExecutorType& executor, Init init) {
  static_assert(!std::is_same_v<std::remove_cvref_t<T>, std::error_code> &&
                    !std::is_same_v<std::remove_cvref_t<T>, std::exception_ptr>,
                "asio gives error codes and exception pointers a throwing meaning; wrap them in a struct");
  auto initiation = [init = std::move(init), fallback = Executor(executor)](auto handler) mutable {
    using Handler = decltype(handler);
    Executor target = asio::get_associated_executor(handler, fallback);
    Executor tracked = asio::prefer(target, asio::execution::outstanding_work.tracked);
    init(Waiter<T>(typename Waiter<T>::Resumer(
        detail::ParkedHandler<T, Handler>(std::move(handler), std::move(tracked)))));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, typename detail::WaiterSignature<T>::type>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace qv::concurrency
