// One steady timer, set again only when a deadline moves earlier.
#include "Concurrency/DeadlineTimer.h"

#include <asio/steady_timer.hpp>

#include <cstdint>
#include <utility>

namespace qv::concurrency {

struct DeadlineTimer::State {
  State(const Executor& executor, std::move_only_function<void()> onDue)
      : timer(executor), onDue(std::move(onDue)) {}

  asio::steady_timer timer;
  std::move_only_function<void()> onDue;
  std::optional<Time> setFor;
  // Tells a wait that was replaced, whose handler may already be queued, from the current one.
  std::uint64_t generation = 0;
};

DeadlineTimer::DeadlineTimer(const Executor& executor, std::move_only_function<void()> onDue)
    : state_(std::make_shared<State>(executor, std::move(onDue))) {}

DeadlineTimer::~DeadlineTimer() { state_->timer.cancel(); }

void DeadlineTimer::wakeBy(std::optional<Time> deadline) {
  State& state = *state_;
  if (!deadline) {
    if (!state.setFor) return;
    state.setFor.reset();
    ++state.generation;
    state.timer.cancel();
    return;
  }
  if (state.setFor && *state.setFor <= *deadline) return;
  state.setFor = deadline;
  const std::uint64_t generation = ++state.generation;
  state.timer.expires_at(*deadline);
  state.timer.async_wait([weak = std::weak_ptr<State>(state_), generation](const std::error_code& error) {
    auto locked = weak.lock();
    if (!locked || error || locked->generation != generation) return;
    locked->setFor.reset();
    locked->onDue();
  });
}

std::optional<DeadlineTimer::Time> DeadlineTimer::setFor() const { return state_->setFor; }

}  // namespace qv::concurrency
