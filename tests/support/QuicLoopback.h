// Loopback QUIC peers for tests: an io_context on background threads, a waiting helper with a deadline,
// and the device side's client connection driven to its first decisive state.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Concurrency/Async.h"
#include "TransportKit/LinkConnection.h"
#include "TransportKit/quic/QuicListener.h"
#include "support/Awaiting.h"

namespace qv::testing {

// Runs an io_context on its own threads for the life of the object.
class BackgroundContext {
 public:
  explicit BackgroundContext(int threads = 2) : guard_(asio::make_work_guard(context_)) {
    for (int index = 0; index < threads; ++index) runners_.emplace_back([this] { context_.run(); });
  }
  ~BackgroundContext() {
    guard_.reset();
    context_.stop();
    for (auto& runner : runners_) runner.join();
  }

  concurrency::Executor executor() { return context_.get_executor(); }

  // Runs the operation on the context and waits for it; a test that outlives `limit` fails rather than hangs.
  template <class T>
  T await(concurrency::Async<T> operation, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return awaitOn(executor(), std::move(operation), limit);
  }

  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> runners_;
};

// Waits for a connection's first decisive state: ready, failed or cancelled.
class StateLatch {
 public:
  StateLatch() : shared_(std::make_shared<Shared>()) {}

  void attach(transport::LinkConnection& connection) {
    connection.setStateHandler([shared = shared_](transport::ConnectionState state) {
      std::lock_guard lock(shared->mutex);
      if (std::holds_alternative<transport::ConnectionStateCase::preparing>(state) || shared->decided) return;
      shared->decided = true;
      shared->promise.set_value(state);
    });
  }
  transport::ConnectionState wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto future = shared_->promise.get_future();
    if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("no decisive state in time");
    return future.get();
  }

 private:
  struct Shared {
    std::mutex mutex;
    bool decided = false;
    std::promise<transport::ConnectionState> promise;
  };
  std::shared_ptr<Shared> shared_;
};

struct ClientAttempt {
  std::shared_ptr<transport::LinkConnection> connection;
  std::shared_ptr<StateLatch> latch;
  transport::ConnectionState state;

  bool ready() const { return std::holds_alternative<transport::ConnectionStateCase::ready>(state); }
  std::optional<transport::ConnectionFailure> failure() const {
    if (auto* failed = std::get_if<transport::ConnectionStateCase::failed>(&state)) return failed->failure;
    return std::nullopt;
  }
};

inline ClientAttempt connectClient(const concurrency::Executor& executor, const std::string& host,
                                   std::uint16_t port, transport::quic::ClientConfig config) {
  ClientAttempt attempt;
  attempt.connection = transport::quic::makeClientConnection(executor, host, port, std::move(config));
  attempt.latch = std::make_shared<StateLatch>();
  attempt.latch->attach(*attempt.connection);
  attempt.connection->start();
  attempt.state = attempt.latch->wait();
  return attempt;
}

}  // namespace qv::testing
