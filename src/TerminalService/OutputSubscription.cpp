// The subscription's pulls (backlog phase, live phase, catch-up keyframes) and its deliveries.
#include "TerminalService/OutputSubscription.h"

#include <asio/steady_timer.hpp>

#include <limits>

#include "Concurrency/Sleep.h"
#include "Concurrency/TaskHandle.h"
#include "Diagnostics/LogSubsystem.h"
#include "platform/logging/Logger.h"

namespace qv::terminal {

using concurrency::Async;
namespace ElementCase = domain::TerminalStreamElementCase;

namespace {
constexpr std::int64_t everything = std::numeric_limits<std::int64_t>::max();

const platform::Logger& terminalLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::terminal));
  return logger;
}
}  // namespace

OutputSubscription::OutputSubscription(concurrency::Badge<OutputSubscription>, const concurrency::Executor& executor,
                                       BacklogReplay replay, std::int64_t queueDepth,
                                       std::shared_ptr<contracts::DeliveryPacing> pacing, KeyframeProducer keyframe,
                                       OpeningProducer opening)
    : Actor(executor),
      replay_(std::move(replay)),
      live_(concurrency::BoundedStream<Element>::make(executor, std::max<std::int64_t>(1, queueDepth),
                                                      concurrency::BoundedStream<Element>::OverflowPolicy::suspendProducer)),
      pacing_(std::move(pacing)),
      keyframe_(std::move(keyframe)),
      openingKeyframe_(std::move(opening)) {}

Async<std::optional<OutputSubscription::Element>> OutputSubscription::readBacklogOnStrand() {
  auto element = co_await replay_.next();
  co_return element;
}

Async<std::optional<OutputSubscription::Element>> OutputSubscription::nextOnStrand(concurrency::CancelToken cancel) {
  if (!pacing_) {
    auto backlog = co_await replay_.next();
    if (backlog) co_return backlog;
    auto element = co_await live_->next(cancel);
    co_return element;
  }
  if (!isBacklogDone_) {
    auto element = co_await nextBacklogPhase(cancel);
    if (element) co_return element;
  }
  auto element = co_await nextLivePhase(cancel);
  co_return element;
}

Async<std::optional<OutputSubscription::Element>> OutputSubscription::nextBacklogPhase(concurrency::CancelToken cancel) {
  co_await pacing_->room(everything, cancel);
  lastPull_ = Clock::now();
  if (auto opening = std::exchange(openingKeyframe_, nullptr)) {
    if (auto frame = co_await opening()) {
      replay_.spilledIndex = replay_.spilledCount();
      replay_.memoryIndex = static_cast<std::int64_t>(replay_.memory.size());
      replay_.truncationPending = false;
      latest_.applyKeyframe(frame->frame.sequence);
      history_ = std::move(frame->history);
      lastKeyframeAt_ = Clock::now();
      ++keyframes_;
      std::int64_t historyBytes = 0;
      for (const auto& chunk : history_) historyBytes += static_cast<std::int64_t>(chunk.bytes.size());
      terminalLog().notice(
          "terminal opening keyframe: %ld bytes, history %ld bytes behind it",
          {platform::publicValue(frame->frame.bytes.size()), platform::publicValue(historyBytes)});
      co_return Element{ElementCase::output{std::move(frame->frame)}};
    }
  }
  if (!history_.empty()) {
    domain::TerminalOutputChunk chunk = std::move(history_.front());
    history_.erase(history_.begin());
    co_await pacing_->room(static_cast<std::int64_t>(chunk.bytes.size()), cancel);
    lastPull_ = Clock::now();
    co_return Element{ElementCase::output{std::move(chunk)}};
  }
  auto backlog = co_await replay_.next();
  if (backlog) co_return backlog;
  isBacklogDone_ = true;
  co_return std::nullopt;
}

Async<std::optional<OutputSubscription::Element>> OutputSubscription::nextLivePhase(concurrency::CancelToken cancel) {
  for (;;) {
    if (cancel.stop_requested()) co_return std::nullopt;
    if (!latest_.isEmpty()) {
      const contracts::DeliveryRoom room = co_await pacing_->room(latest_.outputBytes, cancel);
      lastPull_ = Clock::now();
      lastRoom_ = room.bytes;
      auto taken = latest_.take(room.bytes, room.isSettled);
      if (!taken) continue;
      if (!taken->skipped) co_return std::move(taken->element);
      auto element = co_await catchUp(std::move(taken->element), room.window, cancel);
      co_return element;
    }
    if (isFinished_) co_return std::nullopt;
    co_await waitForOutput(cancel);
  }
}

Async<std::optional<OutputSubscription::Element>> OutputSubscription::catchUp(Element taken, std::int64_t window,
                                                                              concurrency::CancelToken cancel) {
  if (lastKeyframeAt_) {
    const auto due = *lastKeyframeAt_ + keyframeInterval_;
    const auto now = Clock::now();
    if (now < due) co_await concurrency::sleepFor(due - now, cancel);
    if (cancel.stop_requested()) co_return std::nullopt;
  }
  auto keyframe = co_await keyframe_();
  if (!keyframe) co_return taken;
  lastKeyframeAt_ = Clock::now();
  keyframeInterval_ = static_cast<std::int64_t>(keyframe->bytes.size()) > window ? std::chrono::seconds(3)
                                                                                 : std::chrono::seconds(1);
  ++keyframes_;
  terminalLog().notice(
      "terminal keyframe %{public}ld: %ld bytes, window %ld, queued %ld bytes, next in %lld s",
      {platform::publicValue(keyframes_), platform::publicValue(keyframe->bytes.size()),
       platform::publicValue(window), platform::publicValue(latest_.outputBytes),
       platform::publicValue(std::chrono::duration_cast<std::chrono::seconds>(keyframeInterval_).count())});
  latest_.applyKeyframe(keyframe->sequence);
  if (!domain::chunk(taken)) latest_.pushFront(std::move(taken));
  co_return Element{ElementCase::output{std::move(*keyframe)}};
}

Async<void> OutputSubscription::waitForOutput(concurrency::CancelToken cancel) {
  const auto executor = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  // A cancellation wakes the pull through the strand.
  std::stop_callback onCancel(cancel, [weak = weak_from_this()] {
    if (auto subscription = weak.lock()) subscription->enqueueOnStrand(&OutputSubscription::wake);
  });
  auto park = [self, cancel](concurrency::Waiter<void> waiter) {
    if (cancel.stop_requested() || self->isFinished_ || !self->latest_.isEmpty()) {
      waiter.resume();
      return;
    }
    self->latestWaiter_ = std::move(waiter);
  };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

void OutputSubscription::wake() {
  if (latestWaiter_.isArmed()) std::exchange(latestWaiter_, {}).resume();
}

Async<bool> OutputSubscription::deliverOnStrand(Element element) {
  // A chunk read while the subscription was being made can be in its backlog already.
  if (const auto* output = domain::chunk(element);
      output && replay_.throughSequence && output->sequence <= *replay_.throughSequence) {
    co_return !isFinished_;
  }
  if (!pacing_) {
    concurrency::CancelSource giveUp;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(unpacedDeliveryLimit);
    timer.async_wait([giveUp](std::error_code error) mutable {
      if (!error) giveUp.request_stop();
    });
    auto sent = co_await live_->send(std::move(element), giveUp.get_token());
    timer.cancel();
    co_return sent.has_value();
  }
  if (isFinished_) co_return false;
  if (!latest_.isEmpty() && !latestWaiter_.isArmed() && Clock::now() - lastPull_ > stallLimit) co_return false;
  latest_.append(std::move(element));
  wake();
  co_return true;
}

void OutputSubscription::discardQueuedOnStrand(std::uint64_t sequence) {
  if (pacing_ && lastRoom_ < latest_.outputBytes) latest_.discard(sequence);
}

Async<void> OutputSubscription::finishOnStrand() {
  isFinished_ = true;
  wake();
  co_await live_->finish();
}

}  // namespace qv::terminal
