// One subscriber's view of a session's output: the backlog taken when it subscribed (or an opening
// keyframe with history in its place), then live output. A paced subscriber waits for room in its
// connection's delivery window, and one that fell behind skips to the newest tail of its queue and gets
// a fresh keyframe, at most one per keyframe interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Concurrency/Actor.h"
#include "Concurrency/BoundedStream.h"
#include "TerminalService/BacklogReplay.h"
#include "TerminalService/LatestOutputQueue.h"
#include "contracts/DeliveryRoom.h"
#include "domain/ResourceTerminal.h"

namespace qv::terminal {

struct OpeningFrame {
  domain::TerminalOutputChunk frame;
  std::vector<domain::TerminalOutputChunk> history;
};

class OutputSubscription : public concurrency::Actor, public std::enable_shared_from_this<OutputSubscription> {
 public:
  using Element = domain::TerminalStreamElement;
  using KeyframeProducer = std::function<concurrency::Async<std::optional<domain::TerminalOutputChunk>>()>;
  using OpeningProducer = std::function<concurrency::Async<std::optional<OpeningFrame>>()>;
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds unpacedDeliveryLimit{10};
  static constexpr std::chrono::seconds stallLimit{60};

  OutputSubscription(concurrency::Badge<OutputSubscription>, const concurrency::Executor& executor,
                     BacklogReplay replay, std::int64_t queueDepth,
                     std::shared_ptr<contracts::DeliveryPacing> pacing, KeyframeProducer keyframe,
                     OpeningProducer opening);

  // The next element, or none once the stream is over.
  concurrency::Async<std::optional<Element>> next(concurrency::CancelToken cancel = {}) {
    return onStrand(&OutputSubscription::nextOnStrand, std::move(cancel));
  }
  // The next backlog element, or none once the backlog is exhausted.
  concurrency::Async<std::optional<Element>> readBacklog() { return onStrand(&OutputSubscription::readBacklogOnStrand); }
  // False when the session must drop this subscriber (finished, stalled, or its live stream full too long).
  concurrency::Async<bool> deliver(Element element) { return onStrand(&OutputSubscription::deliverOnStrand, std::move(element)); }
  // Drops queued output through `sequence` of a paced subscriber whose last room was smaller than its queue.
  concurrency::Async<void> discardQueued(std::uint64_t sequence) {
    return onStrand(&OutputSubscription::discardQueuedOnStrand, sequence);
  }
  concurrency::Async<void> finish() { return onStrand(&OutputSubscription::finishOnStrand); }

 private:
  concurrency::Async<std::optional<Element>> nextOnStrand(concurrency::CancelToken cancel);
  concurrency::Async<std::optional<Element>> readBacklogOnStrand();
  concurrency::Async<std::optional<Element>> nextBacklogPhase(concurrency::CancelToken cancel);
  concurrency::Async<std::optional<Element>> nextLivePhase(concurrency::CancelToken cancel);
  concurrency::Async<std::optional<Element>> catchUp(Element taken, std::int64_t window, concurrency::CancelToken cancel);
  concurrency::Async<void> waitForOutput(concurrency::CancelToken cancel);
  concurrency::Async<bool> deliverOnStrand(Element element);
  void discardQueuedOnStrand(std::uint64_t sequence);
  concurrency::Async<void> finishOnStrand();
  void wake();

  BacklogReplay replay_;
  std::shared_ptr<concurrency::BoundedStream<Element>> live_;
  std::shared_ptr<contracts::DeliveryPacing> pacing_;
  KeyframeProducer keyframe_;
  OpeningProducer openingKeyframe_;
  std::vector<domain::TerminalOutputChunk> history_;
  std::optional<Clock::time_point> lastKeyframeAt_;
  Clock::duration keyframeInterval_ = std::chrono::seconds(1);
  std::int64_t keyframes_ = 0;
  LatestOutputQueue latest_{1048576, 4096};
  concurrency::Waiter<void> latestWaiter_;
  bool isFinished_ = false;
  bool isBacklogDone_ = false;
  std::int64_t lastRoom_ = std::numeric_limits<std::int64_t>::max();
  Clock::time_point lastPull_ = Clock::now();
};

}  // namespace qv::terminal
