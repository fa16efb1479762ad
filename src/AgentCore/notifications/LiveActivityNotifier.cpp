// The event pump, the display comparison and the lingering end of a finished turn.
#include "AgentCore/notifications/LiveActivityNotifier.h"

#include "contracts/AISessionContracts.h"

namespace qv::agent {

using concurrency::Async;
using contracts::LiveActivityStage;
using contracts::LiveActivityStateDTO;

LiveActivityNotifier::LiveActivityNotifier(const concurrency::Executor& executor, StateEvents events, Publish publish,
                                           std::function<qv::Timestamp()> now, Duration linger, Sleep sleep)
    : executor_(executor),
      events_(std::move(events)),
      publish_(std::move(publish)),
      now_(std::move(now)),
      linger_(linger),
      sleep_(std::move(sleep)) {}

LiveActivityNotifier::~LiveActivityNotifier() { stop(); }

bool LiveActivityNotifier::isSameDisplay(const LiveActivityStateDTO& a, const LiveActivityStateDTO& b) {
  return a.stage == b.stage && a.need == b.need && a.fraction == b.fraction;
}

void LiveActivityNotifier::start() {
  std::lock_guard lock(mutex_);
  if (pump_) return;
  auto events = std::make_shared<concurrency::AsyncStream<domain::AISessionEvent>>(events_());
  auto pump = [weak = weak_from_this(), events](concurrency::CancelToken token) -> Async<void> {
    for (;;) {
      auto event = co_await events->next(token);
      if (!event) co_return;
      if (auto self = weak.lock()) co_await self->handle(std::move(*event));
    }
  };
  pump_ = concurrency::spawn(executor_, std::move(pump));
}

void LiveActivityNotifier::stop() {
  std::lock_guard lock(mutex_);
  if (!pump_) return;
  pump_->cancel();
  pump_.reset();
}

Async<void> LiveActivityNotifier::handle(domain::AISessionEvent event) {
  const auto now = now_();
  const auto state = LiveActivityStateDTO::fromAISession(contracts::toDTO(event.state(), event.pause()), now);
  const auto session = event.session().rawValue;
  auto push = note(session, state, event.pause() == domain::AISessionPause::turnEnded);
  if (!push) co_return;
  co_await publish_(push->state, session, now, push->ending);
  if (push->scheduleEnd) scheduleEnd(session);
}

std::optional<LiveActivityNotifier::Push> LiveActivityNotifier::note(const qv::Uuid& session,
                                                                    const LiveActivityStateDTO& state,
                                                                    bool turnEnded) {
  std::lock_guard lock(mutex_);
  // Any news of the session drops an end it had waiting.
  if (auto pending = pendingEnd_.find(session); pending != pendingEnd_.end()) {
    pending->second.cancel();
    pendingEnd_.erase(pending);
  }
  if (turnEnded) {
    shown_.insert_or_assign(session, state);
    return Push{state, false, true};
  }
  auto shown = shown_.find(session);
  if (shown != shown_.end() && isSameDisplay(shown->second, state)) return std::nullopt;
  // Set before the push is awaited, so a repeat arriving meanwhile is recognised.
  if (state.stage == LiveActivityStage::finished) {
    if (shown != shown_.end()) shown_.erase(shown);
  } else {
    shown_.insert_or_assign(session, state);
  }
  return Push{state, std::nullopt, false};
}

void LiveActivityNotifier::scheduleEnd(const qv::Uuid& session) {
  auto wait = [weak = weak_from_this(), sleep = sleep_, linger = linger_,
               session](concurrency::CancelToken token) -> Async<void> {
    const bool slept = co_await sleep(linger, token);
    if (!slept || token.stop_requested()) co_return;
    if (auto self = weak.lock()) co_await self->end(session);
  };
  std::lock_guard lock(mutex_);
  // A later event of the session may already have moved it on while the update went out.
  if (!shown_.contains(session) || shown_.at(session).stage != LiveActivityStage::finished) return;
  pendingEnd_.insert_or_assign(session, concurrency::spawn(executor_, std::move(wait)));
}

std::optional<LiveActivityStateDTO> LiveActivityNotifier::takeFinished(const qv::Uuid& session) {
  std::lock_guard lock(mutex_);
  pendingEnd_.erase(session);
  auto shown = shown_.find(session);
  if (shown == shown_.end() || shown->second.stage != LiveActivityStage::finished) return std::nullopt;
  auto state = shown->second;
  shown_.erase(shown);
  return state;
}

Async<void> LiveActivityNotifier::end(qv::Uuid session) {
  auto finished = takeFinished(session);
  if (!finished) co_return;
  co_await publish_(*finished, session, now_(), true);
}

}  // namespace qv::agent
