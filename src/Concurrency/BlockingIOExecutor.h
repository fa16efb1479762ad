// Runs blocking closures on a named thread pool with a bound on how many run at once.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "Concurrency/Actor.h"

namespace asio {
class thread_pool;
}

namespace qv::concurrency {

// What a closure given to runCancellable() calls to learn whether its caller has been cancelled.
class CancellationProbe {
 public:
  explicit CancellationProbe(CancelToken token) : token_(std::move(token)) {}
  bool operator()() const { return token_.stop_requested(); }

 private:
  CancelToken token_;
};

// Lets coroutines run blocking work (file walks, SQLite, waitpid, git) without blocking an io thread, and
// at most `limit` closures of one executor at once. Callers waiting for a slot are suspended, never block
// a thread, and are granted slots in the order they asked. A caller cancelled before its closure starts
// gets Failure::cancelled and the closure never runs; once started, a closure runs to its end and its
// result reaches the caller unchanged. The slot is always given back.
class BlockingIOExecutor final : public Actor, public std::enable_shared_from_this<BlockingIOExecutor> {
 public:
  enum class Failure { cancelled };

  // `label` names the pool's threads (for example "quorvantel.blocking-io"); a limit below 1 is a
  // programming error.
  static std::shared_ptr<BlockingIOExecutor> make(const Executor& executor, std::string label, std::int64_t limit);
  // The limit is the larger of 2 and the number of active processors less 2.
  static std::shared_ptr<BlockingIOExecutor> make(const Executor& executor, std::string label);
  static std::int64_t defaultLimit(std::int64_t activeProcessors);
  // The thread name for a label: the part after its last dot, cut to the 15 bytes a thread name holds.
  static std::string threadName(const std::string& label);

  BlockingIOExecutor(Badge<BlockingIOExecutor>, const Executor& executor, std::string label, std::int64_t limit);
  ~BlockingIOExecutor();

  // Runs `closure()` on the pool once a slot is free. Gives its result (which may itself be a
  // std::expected carrying the closure's own error), or Failure::cancelled if `token` was stopped before
  // the closure started. An exception thrown by the closure is rethrown to the caller after the slot has
  // been given back. g++ 12: bind a lambda closure to a local before the co_await expression.
  template <class Closure>
  Async<std::expected<std::invoke_result_t<Closure&>, Failure>> run(Closure closure, CancelToken token = {});

  // As run(), with the closure given a probe that reads true once `token` has been stopped, so long work
  // can stop early on its own terms.
  template <class Closure>
  Async<std::expected<std::invoke_result_t<Closure&, CancellationProbe>, Failure>> runCancellable(
      Closure closure, CancelToken token);

  Async<std::int64_t> runningCount();
  Async<std::int64_t> waitingCount();

  const std::string& label() const noexcept { return label_; }
  std::int64_t limit() const noexcept { return limit_; }

 private:
  template <class R>
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

  // Runs `job` on the pool once a slot is free; false when `token` was stopped before it started. What
  // the job threw is rethrown after the slot has been given back. Every run() comes through here, so the
  // coroutine machinery is compiled once rather than for each closure type.
  Async<bool> runErased(std::move_only_function<void()> job, CancelToken token);

  // All of these run on the strand.
  Async<bool> acquireSlot(CancelToken token);
  // What a job threw, if anything (asio gives a bare exception pointer a meaning of its own).
  struct Thrown {
    std::exception_ptr exception;
  };
  Async<Thrown> perform(std::move_only_function<void()>& job);
  void releaseSlot();
  void cancelWaiter(std::uint64_t waiter);
  void submit(std::move_only_function<void()> job);
  std::int64_t runningOnStrand() const { return running_; }
  std::int64_t waitingOnStrand() const { return static_cast<std::int64_t>(waiting_.size()); }

  const std::string label_;
  const std::int64_t limit_;
  std::int64_t running_ = 0;
  std::map<std::uint64_t, Waiter<bool>> waiting_;  // ordered by arrival: the first asked is granted first
  std::uint64_t nextWaiterID_ = 0;

  // Shared with the pool's threads, so that whichever ends last frees it.
  std::shared_ptr<asio::thread_pool> pool_;
  std::vector<std::thread> threads_;
};

// The closure fills `result` on the pool thread; the caller reads it once runErased() has resumed it,
// which the resumption's post orders after the write.
template <class Closure>
Async<std::expected<std::invoke_result_t<Closure&>, BlockingIOExecutor::Failure>> BlockingIOExecutor::run(
    Closure closure, CancelToken token) {
  using R = std::invoke_result_t<Closure&>;
  std::optional<Stored<R>> result;
  std::move_only_function<void()> job = [&result, closure = std::move(closure)]() mutable {
    if constexpr (std::is_void_v<R>) {
      closure();
      result.emplace();
    } else {
      result.emplace(closure());
    }
  };
  const bool ran = co_await runErased(std::move(job), std::move(token));
  if (!ran) co_return std::unexpected(Failure::cancelled);
  if constexpr (std::is_void_v<R>) {
    co_return std::expected<void, Failure>();
  } else {
    co_return std::expected<R, Failure>(std::move(*result));
  }
}

template <class Closure>
Async<std::expected<std::invoke_result_t<Closure&, CancellationProbe>, BlockingIOExecutor::Failure>>
BlockingIOExecutor::runCancellable(Closure closure, CancelToken token) {
  auto probing = [closure = std::move(closure), probe = CancellationProbe(token)]() mutable {
    return closure(probe);
  };
  return run(std::move(probing), std::move(token));
}

}  // namespace qv::concurrency
