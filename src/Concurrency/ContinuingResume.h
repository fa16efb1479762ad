// Parks a coroutine like suspend() of Async.h, but resumes it as a continuation of the resumer's own job.
//
// A waiter of suspend() posts its coroutine: from an io thread that puts the coroutine in the
// shared queue and wakes another io thread for it, although the resuming job is about to end and its
// thread could run the coroutine itself. Along the path of one frame (a datagram read, the link, the
// channel, the answer's write) every such post was a thread woken and put back to sleep. These waiters
// defer instead: never inline either, so the resumer may hold its locks and state, but the coroutine runs
// on the resumer's io thread once the resumer's job has returned, and no other thread is woken for it.
// Resumed from a thread outside the io context, a defer is an ordinary post.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

#include "Concurrency/Async.h"

namespace qv::concurrency {

namespace detail {

// Holds the parked coroutine's handler and a tracked copy of its executor (the io context keeps running
// while it is parked). Dropped without a resume, the frames are let go on the io side, as the
// concurrency waiters do.
template <class T, class Handler>
class ContinuingHandler {
 public:
  ContinuingHandler(Handler handler, Executor tracked)
      : tracked_(std::move(tracked)), handler_(std::move(handler)) {}
  ContinuingHandler(ContinuingHandler&& other) noexcept
      : tracked_(std::move(other.tracked_)),
        handler_(std::move(other.handler_)),
        armed_(std::exchange(other.armed_, false)) {}
  ContinuingHandler& operator=(ContinuingHandler&&) = delete;
  ContinuingHandler(const ContinuingHandler&) = delete;
  ContinuingHandler& operator=(const ContinuingHandler&) = delete;

  ~ContinuingHandler() {
    if (!armed_) return;
    auto target = asio::prefer(tracked_, asio::execution::outstanding_work.untracked);
    asio::post(target, [handler = std::move(handler_), tracked = std::move(tracked_)]() mutable {});
  }

  void operator()()
    requires std::is_void_v<T>
  {
    armed_ = false;
    auto target = asio::prefer(tracked_, asio::execution::outstanding_work.untracked);
    asio::defer(target, [handler = std::move(handler_), tracked = std::move(tracked_)]() mutable {
      std::move(handler)();
    });
  }

  template <class U = T>
    requires(!std::is_void_v<U>)
  void operator()(U value) {
    armed_ = false;
    auto target = asio::prefer(tracked_, asio::execution::outstanding_work.untracked);
    asio::defer(target, [handler = std::move(handler_), tracked = std::move(tracked_), value = std::move(value)]() mutable {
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
// on the calling thread after the coroutine has suspended. `executor` is the caller's own executor; the
// coroutine is always resumed there, as a continuation of whoever resumes it.
template <class T, class ExecutorType, class Init>
Async<T> suspendContinuing(const ExecutorType& executor, Init init) {
  auto initiation = [init = std::move(init), fallback = Executor(executor)](auto handler) mutable {
    using Handler = decltype(handler);
    Executor target = asio::get_associated_executor(handler, fallback);
    Executor tracked = asio::prefer(target, asio::execution::outstanding_work.tracked);
    init(Waiter<T>(typename Waiter<T>::Resumer(
        detail::ContinuingHandler<T, Handler>(std::move(handler), std::move(tracked)))));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, typename detail::WaiterSignature<T>::type>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace qv::concurrency
