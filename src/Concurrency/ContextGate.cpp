// The gate service each event loop gets on first use: its shutdown waits for the pending waiters.
#include "Concurrency/ContextGate.h"

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

#include <chrono>

namespace qv::concurrency::detail {

namespace {

// A blocking job is bounded by its own time-outs (a name lookup, a child's exit); one that is not
// must not keep the process from ending.
constexpr auto longestWait = std::chrono::seconds(30);

class GateService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit GateService(asio::execution_context& context)
      : asio::execution_context::service(context), state_(std::make_shared<GateState>()) {}

  const std::shared_ptr<GateState>& state() const { return state_; }

  // Runs before the loop's scheduler shuts down (it was there first), so what the pending jobs post
  // meanwhile is still taken, and destroyed with the scheduler's queue.
  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    state_->settled.wait_for(lock, longestWait, [this] { return state_->pending.empty(); });
    state_->abandoned = true;
  }

 private:
  std::shared_ptr<GateState> state_;
};

}  // namespace

std::shared_ptr<GateState> gateOf(const Executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  return asio::use_service<GateService>(context).state();
}

}  // namespace qv::concurrency::detail
