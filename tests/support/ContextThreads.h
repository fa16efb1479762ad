// An io_context run by threads of its own for a test harness, and its orderly end.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Concurrency/LoopHint.h"

namespace qv::testing {

class ContextThreads {
 public:
  explicit ContextThreads(int threads) : guard_(asio::make_work_guard(context_)), running_(std::max(1, threads)) {
    for (int index = 0; index < running_; ++index) {
      runners_.emplace_back([this] {
        context_.run();
        std::lock_guard lock(mutex_);
        --running_;
        returned_.notify_all();
      });
    }
  }
  ContextThreads(const ContextThreads&) = delete;
  ContextThreads& operator=(const ContextThreads&) = delete;
  ~ContextThreads() { finish(std::chrono::seconds(5)); }

  asio::io_context& context() { return context_; }

  // Ends the threads. A harness's last closes post their final steps (a connection's cancel, a reader's
  // wake-up, a task's completion), and those post more; stopping the context before they run would drop
  // them and leave objects waiting on each other past the end. So the context first gets rounds in which
  // everything posted so far runs (a round ends when a step posted behind them has run), until it runs
  // out of work or the rounds or `limit` are spent, and is stopped only then.
  void finish(std::chrono::milliseconds limit) {
    if (runners_.empty()) return;
    guard_.reset();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int round = 0; round < settlingRounds; ++round) {
      std::unique_lock lock(mutex_);
      if (running_ == 0) break;
      lock.unlock();
      asio::post(context_, [this, round] {
        std::lock_guard inner(mutex_);
        roundsRun_ = round + 1;
        returned_.notify_all();
      });
      lock.lock();
      if (!returned_.wait_until(lock, deadline, [&] { return roundsRun_ > round || running_ == 0; })) break;
    }
    context_.stop();
    for (auto& runner : runners_) runner.join();
    runners_.clear();
  }

 private:
  static constexpr int settlingRounds = 50;

  // As the agent's own loop runs.
  asio::io_context context_{concurrency::loopConcurrencyHint};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::mutex mutex_;
  std::condition_variable returned_;
  int running_;
  int roundsRun_ = 0;
  std::vector<std::thread> runners_;
};

}  // namespace qv::testing
