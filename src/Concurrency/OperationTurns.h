// Lets an actor's operations run one after another to their end, across their own suspension points.
#pragma once

#include <deque>
#include <utility>

#include "Concurrency/Async.h"

namespace qv::concurrency {

// A strand alone serialises an actor only between co_await points. An actor that waits for its storage
// (or a lookup) in the middle of an operation, and whose decisions must not change under it while it
// waits, has each operation take the turn first and give it back at its end. Used only on the owning
// actor's strand.
class OperationTurns {
 public:
  // Gives the turn back when it goes out of scope, also when its coroutine is destroyed.
  class Turn {
   public:
    explicit Turn(OperationTurns& turns) : turns_(&turns) {}
    Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turns_) turns_->handOver();
    }

   private:
    OperationTurns* turns_;
  };

  // Resumes once every operation that asked earlier has ended; callers are served in the order they asked.
  Async<Turn> take() {
    if (!busy_) {
      busy_ = true;
      co_return Turn(*this);
    }
    auto executor = co_await asio::this_coro::executor;
    auto park = [this](concurrency::Waiter<void> waiter) { waiting_.push_back(std::move(waiter)); };
    // The turn is handed over with `busy_` still set.
    co_await suspend<void>(executor, std::move(park));
    co_return Turn(*this);
  }

 private:
  void handOver() {
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next.resume();
  }

  bool busy_ = false;
  std::deque<Waiter<void>> waiting_;
};

}  // namespace qv::concurrency
