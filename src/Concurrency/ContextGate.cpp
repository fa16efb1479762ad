// The gate service each event loop gets on first use: its shutdown closes the gate.
#include "Concurrency/ContextGate.h"

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

#include <vector>

namespace qv::concurrency::detail {

namespace {

class GateService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit GateService(asio::execution_context& context)
      : asio::execution_context::service(context), state_(std::make_shared<GateState>()) {}

  const std::shared_ptr<GateState>& state() const { return state_; }

  // Runs while the loop's scheduler still takes posts (it shuts down after the services added later):
  // the parked coroutines are handed back to it here, and their frames go with its queue.
  // Letting a coroutine go may end the last owner of a blocking executor, whose threads a late resume
  // may hold on the gate's lock: the released coroutines are destroyed after the lock is given up.
  void shutdown() override {
    std::vector<std::move_only_function<void()>> released;
    std::vector<std::shared_ptr<GateEntry>> holders;
    {
      std::lock_guard lock(state_->mutex);
      state_->open = false;
      for (auto& [key, weak] : std::exchange(state_->entries, {})) {
        auto entry = weak.lock();
        if (!entry) continue;
        released.push_back(entry->release());
        holders.push_back(std::move(entry));
      }
    }
    released.clear();
    holders.clear();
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
