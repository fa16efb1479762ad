// The receive loop, the request path of one session and the answers it sends.
#include "AgentCore/SessionLoop.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <stop_token>

#include "AgentCore/LatencyEchoResponder.h"
#include "AgentCore/SessionFrames.h"

namespace qv::agent {

using concurrency::Async;
using wire::Frame;
using wire::MessageKind;

std::shared_ptr<SessionLoop> SessionLoop::make(const concurrency::Executor& executor,
                                               std::shared_ptr<transport::Channel> channel,
                                               std::shared_ptr<ServiceRegistry> registry, SessionContext context,
                                               std::shared_ptr<wire::IdempotencyGuard> idempotency,
                                               std::vector<std::shared_ptr<FramePreprocessing>> preprocessors,
                                               std::shared_ptr<SessionCapabilities> capabilities,
                                               std::shared_ptr<SessionGreeting> greeting,
                                               std::unique_ptr<PacingWindow> window) {
  auto delivery = DeliveryPacer::make(executor, std::move(window));
  return concurrency::makeActor<SessionLoop>(executor, std::move(channel), std::move(registry), std::move(context),
                                             std::move(idempotency), std::move(preprocessors), std::move(capabilities),
                                             std::move(greeting), std::move(delivery));
}

SessionLoop::SessionLoop(concurrency::Badge<SessionLoop>, const concurrency::Executor& executor,
                         std::shared_ptr<transport::Channel> channel, std::shared_ptr<ServiceRegistry> registry,
                         SessionContext context, std::shared_ptr<wire::IdempotencyGuard> idempotency,
                         std::vector<std::shared_ptr<FramePreprocessing>> preprocessors,
                         std::shared_ptr<SessionCapabilities> capabilities, std::shared_ptr<SessionGreeting> greeting,
                         std::shared_ptr<DeliveryPacer> delivery)
    : Actor(executor),
      channel_(std::move(channel)),
      registry_(std::move(registry)),
      context_(std::move(context)),
      idempotency_(std::move(idempotency)),
      preprocessors_(std::move(preprocessors)),
      capabilities_(std::move(capabilities)),
      greeting_(std::move(greeting)),
      delivery_(std::move(delivery)) {}

SessionLoop::~SessionLoop() {
  for (auto& [id, stream] : activeStreams_) stream.task.cancel();
  if (queue_) queue_->cancel();
  ended_.request_stop();
}

Async<void> SessionLoop::run() { return onStrand(&SessionLoop::runOnStrand); }
Async<std::int64_t> SessionLoop::queued() { return onStrand(&SessionLoop::queuedOnStrand); }
Async<std::int64_t> SessionLoop::activeStreamCount() { return onStrand(&SessionLoop::activeStreamCountOnStrand); }
Async<std::int64_t> SessionLoop::rememberedCancelCount() { return onStrand(&SessionLoop::rememberedCancelCountOnStrand); }
Async<std::int64_t> SessionLoop::heldStreamFrames(std::uint64_t requestID) {
  return onStrand(&SessionLoop::heldStreamFramesOnStrand, requestID);
}

Async<void> SessionLoop::runOnStrand() {
  if (isRunning_) co_return;
  isRunning_ = true;
  auto inbound = channel_->inbound();
  for (;;) {
    // Each frame keeps its charge on the link's budget until it has been handled, not only while it
    // waits on the channel: the frames queued here are the peer's memory as much as those still unread.
    auto next = co_await inbound.nextCharged();
    if (!next || !*next) break;
    Frame frame = std::move((*next)->frame);
    auto charge = std::make_shared<transport::FrameCharge>(std::move((*next)->charge));
    const auto kind = frame.header.kind;
    if (kind == MessageKind::cancel) {
      // Only a request that waits in the queue is remembered, so the set never outgrows the queue.
      if (queuedRequests_.contains(frame.header.requestID)) cancelledWhileQueued_.insert(frame.header.requestID);
      co_await handleFrame(std::move(frame));
      continue;
    }
    if (kind == MessageKind::ping) {
      co_await handleFrame(std::move(frame));
      continue;
    }
    // No more than the queue limit of frames is ever held: reading waits until the queue has drained.
    if (queued_ >= queueLimit && queue_) {
      auto last = *queue_;
      co_await last.join();
    }
    enqueue(std::move(frame), std::move(charge));
  }
  // The newest queued frame is skipped if its handling has not begun; earlier ones still run in order.
  if (queue_) queue_->cancel();
  queue_.reset();
  ended_.request_stop();
  co_await delivery_->close();
  cancelAllStreams();
  isRunning_ = false;
}

void SessionLoop::enqueue(Frame frame, std::shared_ptr<transport::FrameCharge> charge) {
  ++queued_;
  const std::optional<std::uint64_t> requestID =
      frame.header.kind == MessageKind::request ? std::optional(frame.header.requestID) : std::nullopt;
  if (requestID) ++queuedRequests_[*requestID];
  const bool hasPrevious = queue_.has_value();
  concurrency::TaskHandle previous = hasPrevious ? *queue_ : concurrency::TaskHandle();
  auto body = [weak = weak_from_this(), hasPrevious, previous, requestID, frame = std::move(frame),
               charge = std::move(charge)](concurrency::CancelToken token) mutable -> Async<void> {
    if (hasPrevious) co_await previous.join();
    auto self = weak.lock();
    if (!self) co_return;
    if (!token.stop_requested()) co_await self->onStrand(&SessionLoop::handleFrame, std::move(frame));
    charge.reset();
    co_await self->onStrand(&SessionLoop::frameDone, requestID);
  };
  queue_ = concurrency::spawn(generalExecutor(), std::move(body));
}

void SessionLoop::frameDone(std::optional<std::uint64_t> requestID) {
  if (requestID) {
    if (auto found = queuedRequests_.find(*requestID); found != queuedRequests_.end() && --found->second == 0)
      queuedRequests_.erase(found);
  }
  if (--queued_ == 0) cancelledWhileQueued_.clear();
}

Async<void> SessionLoop::handleFrame(Frame frame) {
  for (const auto& preprocessor : preprocessors_) {
    const bool consumed = co_await preprocessor->process(frame, channel_);
    if (consumed) co_return;
  }
  switch (frame.header.kind) {
    case MessageKind::ping: co_await handlePing(std::move(frame)); break;
    case MessageKind::cancel: co_await cancelStream(frame.header.requestID); break;
    case MessageKind::request: co_await handleRequest(std::move(frame)); break;
    default: break;
  }
}

Async<void> SessionLoop::handleRequest(Frame frame) {
  std::optional<bool> greeted;
  if (greeting_) greeted = co_await greeting_->isGreeted();
  const std::uint64_t requestID = frame.header.requestID;
  auto intake = checkRequest(frame, cancelledWhileQueued_.contains(requestID), greeted, *idempotency_, payloadLimit);
  if (std::holds_alternative<RequestIntakeCase::drop>(intake)) co_return;
  if (auto* refused = std::get_if<RequestIntakeCase::refuse>(&intake)) {
    co_await sendFailure(refused->failure, requestID);
    co_return;
  }
  if (auto* repeated = std::get_if<RequestIntakeCase::repeat>(&intake)) {
    // Sent exactly as stored, and not counted again.
    auto reply = std::move(repeated->reply);
    co_await channel_->send(std::move(reply));
    co_return;
  }
  SessionContext context = context_;
  if (capabilities_) {
    const auto current = co_await capabilities_->current();
    context = SessionContext::make(context_.device, current, context_.connection);
  }
  const wire::MessageType type{frame.header.messageType};
  ServiceRequest request{type,      std::move(frame.payload), frame.header.isBinary(), std::move(context),
                         requestID, delivery_,                ended_.get_token()};
  auto outcome = co_await registry_->handle(std::move(request));
  co_await answer(std::move(outcome), requestID, type);
}

Async<void> SessionLoop::answer(ServiceOutcome outcome, std::uint64_t requestID, wire::MessageType type) {
  if (auto* response = std::get_if<ServiceOutcomeCase::response>(&outcome)) {
    auto frame = SessionFrames::response(requestID, type, std::move(response->payload), response->isBinary);
    // Remembered first: a response whose send fails is still there for the repeat.
    idempotency_->remember(frame, requestID);
    co_await sendAnswer(std::move(frame));
  } else if (auto* stream = std::get_if<ServiceOutcomeCase::stream>(&outcome)) {
    // An id whose stream still runs is refused like one stream too many: replacing the running one would
    // leave it serving nobody, and counting it once would let one id run streams without limit.
    if (static_cast<std::int64_t>(activeStreams_.size()) >= streamLimit ||
        activeStreams_.contains(requestID)) {
      // Dropping the stream ends it for its service too.
      { auto refused = std::move(stream->items); }
      co_await sendFailure(LatencyEchoResponder::rateLimited, requestID);
      co_return;
    }
    startStream(std::move(stream->items), requestID, type);
  } else if (auto* failure = std::get_if<ServiceOutcomeCase::failure>(&outcome)) {
    co_await sendFailure(std::move(failure->failure), requestID);
  } else if (std::holds_alternative<ServiceOutcomeCase::unsupported>(outcome)) {
    co_await sendFailure(ServiceFailure::unsupportedOperation, requestID);
  }
}

std::optional<Frame> SessionLoop::refusalOfOversized(const Frame& frame) {
  const auto kind = frame.header.kind;
  if (static_cast<std::int64_t>(frame.payload.size()) <= payloadLimit ||
      (kind != MessageKind::response && kind != MessageKind::streamItem))
    return std::nullopt;
  // An answer that outgrows a frame could never leave; the device is told so instead of waiting for it,
  // and a repeat of the request gets the same refusal.
  const auto requestID = frame.header.requestID;
  auto refusal = SessionFrames::error(
      requestID,
      ServiceFailure{"TOO_LARGE", "protocol", false, contracts::ServiceErrorDetails::forLimit(payloadLimit)});
  idempotency_->remember(refusal, requestID);
  return refusal;
}

Async<void> SessionLoop::sendAndReport(Frame frame) {
  if (auto refusal = refusalOfOversized(frame)) {
    // A stream ends there.
    const auto requestID = frame.header.requestID;
    if (auto found = activeStreams_.find(requestID);
        frame.header.kind == MessageKind::streamItem && found != activeStreams_.end()) {
      found->second.task.cancel();
      activeStreams_.erase(found);
    }
    frame = std::move(*refusal);
  }
  const auto bytes = static_cast<std::int64_t>(frame.payload.size());
  auto sent = co_await channel_->send(std::move(frame));
  if (!sent) co_return;
  auto probe = co_await delivery_->noteSent(bytes);
  if (probe) {
    auto frame = SessionFrames::deliveryProbe(*probe);
    co_await channel_->send(std::move(frame));
  }
}

Async<void> SessionLoop::sendFailure(ServiceFailure failure, std::uint64_t requestID) {
  auto frame = SessionFrames::error(requestID, failure);
  co_await sendAnswer(std::move(frame));
}

Async<void> SessionLoop::handlePing(Frame frame) {
  if (!frame.header.flags.contains(wire::FrameFlags::reply)) {
    auto reply = SessionFrames::pingReply(frame);
    co_await sendAndReport(std::move(reply));
    co_return;
  }
  auto probe = co_await delivery_->confirm(frame.header.requestID);
  if (probe) {
    auto next = SessionFrames::deliveryProbe(*probe);
    co_await channel_->send(std::move(next));
  }
}

// -- streams ----------------------------------------------------------------------------------------------

class SessionLoop::Outbox {
 public:
  Outbox(std::uint64_t requestID, std::uint64_t serial) : requestID(requestID), serial(serial) {}

  // What a push did: nothing (the stream had ended), or queued; with the number of a new turn when no
  // sender was at work, whose sender the caller starts.
  struct Pushed {
    bool isQueued = false;
    std::optional<std::uint64_t> turn;
  };

  // What one turn of the sender takes, and releases of the window once it was handed on.
  struct Batch {
    std::vector<Frame> frames;
    std::int64_t heldFrames = 0;
    std::int64_t heldBytes = 0;
  };

  // The stream task's token, given as the task starts: once it is stopped, items still waiting are
  // dropped; an end or an error still goes.
  void bind(concurrency::CancelToken token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }

  // Adds a frame behind the waiting ones; `last` ends the stream with it. Nothing is added once the
  // stream's last frame was; a frame not taken stays with the caller.
  Pushed push(Frame&& frame, bool last = false) {
    std::lock_guard lock(mutex_);
    return pushLocked(std::move(frame), last);
  }
  // An answer under the stream's id: behind every frame still waiting or being sent, even after the
  // stream's last one; not taken once the stream has stopped and its sender has nothing left to send,
  // when it may leave at once.
  Pushed pushAnswer(Frame&& frame) {
    std::lock_guard lock(mutex_);
    if (!isStopped_) return pushLocked(std::move(frame), false);
    if (!isSending_) return {};
    ++heldFrames_;
    heldBytes_ += static_cast<std::int64_t>(frame.payload.size());
    waiting_.push_back(std::move(frame));
    return {true, std::nullopt};
  }
  std::int64_t heldFrames() const {
    std::lock_guard lock(mutex_);
    return heldFrames_;
  }
  // A cancel's end: from here on the items still waiting, and any the stream's task adds, are dropped,
  // so the end follows what its sender has already taken, and the task's own end follows it.
  Pushed cancel(Frame&& end) {
    std::lock_guard lock(mutex_);
    if (isStopped_) return {};
    isCancelled_ = true;
    return pushLocked(std::move(end), false);
  }

  // The stream task may take its next item: the window has room, the task was stopped, or nothing more
  // goes out.
  bool mayGoOn() const {
    std::lock_guard lock(mutex_);
    return mayGoOnLocked();
  }
  bool isStopped() const {
    std::lock_guard lock(mutex_);
    return isStopped_;
  }
  // Parks until there is room (or the task was stopped, or nothing more goes out).
  void parkProducer(concurrency::Waiter<void> waiter) {
    std::unique_lock lock(mutex_);
    if (mayGoOnLocked()) {
      lock.unlock();
      waiter.resume();
      return;
    }
    room_.push_back(std::move(waiter));
  }
  // An answer queued here may go on once the window has room or the sender has nothing left: a stopped
  // or cancelled stream lets its task go on, but its sender may still be held up by the channel.
  bool mayAnswerGoOn() const {
    std::lock_guard lock(mutex_);
    return mayAnswerGoOnLocked();
  }
  // Parks an answer until it may go on, or `sessionEnded` is stopped.
  void parkAnswer(concurrency::Waiter<void> waiter, const concurrency::CancelToken& sessionEnded) {
    std::unique_lock lock(mutex_);
    if (mayAnswerGoOnLocked() || sessionEnded.stop_requested()) {
      lock.unlock();
      waiter.resume();
      return;
    }
    room_.push_back(std::move(waiter));
  }
  void wakeProducer() {
    std::lock_guard lock(mutex_);
    wakeAllLocked();
  }
  void parkUntilSent(concurrency::Waiter<void> waiter) {
    std::unique_lock lock(mutex_);
    if (!isSending_) {
      lock.unlock();
      waiter.resume();
      return;
    }
    emptied_.emplace(std::move(waiter));
  }

  // At most half the window at a time: the stream task fills the other half while this half travels.
  // Once the session has ended nothing goes out; once the stream was stopped only its last frame does.
  // An empty batch: the sender's turn is over.
  Batch take(bool sessionEnded) {
    std::lock_guard lock(mutex_);
    Batch batch;
    if (waiting_.empty()) {
      isSending_ = false;
      if (emptied_ && emptied_->isArmed()) emptied_->resume();
      emptied_.reset();
      return batch;
    }
    const bool cancelled = isCancelled_ || token_.stop_requested();
    while (!waiting_.empty() && batch.heldFrames < streamFramesInFlight / 2 &&
           batch.heldBytes < streamBytesInFlight / 2) {
      Frame frame = std::move(waiting_.front());
      waiting_.pop_front();
      ++batch.heldFrames;
      batch.heldBytes += static_cast<std::int64_t>(frame.payload.size());
      if (sessionEnded || (cancelled && frame.header.kind == MessageKind::streamItem)) continue;
      batch.frames.push_back(std::move(frame));
    }
    return batch;
  }
  void release(const Batch& batch) {
    std::lock_guard lock(mutex_);
    heldFrames_ -= batch.heldFrames;
    heldBytes_ -= batch.heldBytes;
    if (hasRoom()) wakeAllLocked();
  }

  // The sender of `turn` is gone before its turn ended: its coroutine was destroyed (the event loop
  // ended first, or a channel dropped its send). Nobody else would take the waiting frames or release
  // the stream task, which holds this outbox and the loop while it waits here: the stream stops, what
  // waits is dropped, and both waits go on. A later turn is not the lost sender's to end.
  void abandon(std::uint64_t turn) {
    std::deque<Frame> dropped;
    std::vector<concurrency::Waiter<void>> room;
    std::optional<concurrency::Waiter<void>> emptied;
    {
      std::lock_guard lock(mutex_);
      if (!isSending_ || turn != turn_) return;
      isSending_ = false;
      isStopped_ = true;
      dropped.swap(waiting_);
      heldFrames_ = 0;
      heldBytes_ = 0;
      room.swap(room_);
      emptied = std::exchange(emptied_, std::nullopt);
    }
    for (auto& waiter : room)
      if (waiter.isArmed()) waiter.resume();
    if (emptied && emptied->isArmed()) emptied->resume();
  }

  const std::uint64_t requestID;
  const std::uint64_t serial;

 private:
  Pushed pushLocked(Frame&& frame, bool last) {
    if (isStopped_) return {};
    isStopped_ = last;
    ++heldFrames_;
    heldBytes_ += static_cast<std::int64_t>(frame.payload.size());
    waiting_.push_back(std::move(frame));
    if (isSending_) return {true, std::nullopt};
    isSending_ = true;
    return {true, ++turn_};
  }
  bool hasRoom() const { return heldFrames_ < streamFramesInFlight && heldBytes_ < streamBytesInFlight; }
  void wakeAllLocked() {
    for (auto& waiter : room_)
      if (waiter.isArmed()) waiter.resume();
    room_.clear();
  }
  bool mayGoOnLocked() const { return hasRoom() || isCancelled_ || token_.stop_requested() || isStopped_; }
  bool mayAnswerGoOnLocked() const { return hasRoom() || !isSending_; }

  mutable std::mutex mutex_;
  concurrency::CancelToken token_;
  std::deque<Frame> waiting_;
  // Frames waiting or being sent, and their payload bytes.
  std::int64_t heldFrames_ = 0;
  std::int64_t heldBytes_ = 0;
  bool isSending_ = false;
  // The number of the latest sender's turn.
  std::uint64_t turn_ = 0;
  // The stream's last frame was queued (an item too large to send, refused), or its sender was lost.
  bool isStopped_ = false;
  // The device cancelled the stream: its end is queued, items are no longer sent.
  bool isCancelled_ = false;
  // The stream task, and answers under the stream's id, waiting for room.
  std::vector<concurrency::Waiter<void>> room_;
  std::optional<concurrency::Waiter<void>> emptied_;
};

class SessionLoop::SenderTurn {
 public:
  SenderTurn(std::shared_ptr<Outbox> outbox, std::uint64_t number) : outbox_(std::move(outbox)), number_(number) {}
  SenderTurn(SenderTurn&& other) noexcept
      : outbox_(std::move(other.outbox_)), number_(other.number_), isOver_(other.isOver_) {}
  SenderTurn& operator=(SenderTurn&&) = delete;
  SenderTurn(const SenderTurn&) = delete;
  SenderTurn& operator=(const SenderTurn&) = delete;
  ~SenderTurn() {
    if (outbox_ && !isOver_) outbox_->abandon(number_);
  }

  Outbox& outbox() const { return *outbox_; }
  // The turn's next batch; an empty one ends the turn.
  Outbox::Batch take(bool sessionEnded) {
    auto batch = outbox_->take(sessionEnded);
    if (batch.heldFrames == 0) isOver_ = true;
    return batch;
  }

 private:
  std::shared_ptr<Outbox> outbox_;
  std::uint64_t number_;
  bool isOver_ = false;
};

Async<void> SessionLoop::sendAnswer(Frame frame) {
  // Under the id of a stream that still runs (a follow-up the stream's service refused, a repeat of its
  // request), the answer leaves behind the stream's frames already taken: sent beside them it could
  // reach the device first and end the stream there before the rest of its items.
  // The same holds for the last frames of a stream cancelled or refused under its id: they may still be
  // on their way although the stream no longer counts.
  const auto requestID = frame.header.requestID;
  std::shared_ptr<Outbox> outbox;
  if (auto found = activeStreams_.find(requestID); found != activeStreams_.end()) {
    outbox = found->second.outbox.lock();
  } else if (auto ending = endingOutboxes_.find(requestID); ending != endingOutboxes_.end()) {
    outbox = ending->second.lock();
    if (!outbox) endingOutboxes_.erase(ending);
  }
  if (outbox) {
    if (auto refusal = refusalOfOversized(frame)) frame = std::move(*refusal);
    if (const auto pushed = outbox->pushAnswer(std::move(frame)); pushed.isQueued) {
      if (pushed.turn) startSender(shared_from_this(), outbox, *pushed.turn);
      // Counted in the stream's window, and waiting for room there as a send waits for the channel,
      // so a device that keeps asking and never reads holds the session back instead of its memory.
      co_await roomIn(outbox, ended_.get_token());
      co_return;
    }
  }
  co_await sendAndReport(std::move(frame));
}

void SessionLoop::startStream(ServiceItemStream items, std::uint64_t requestID, wire::MessageType type) {
  const std::uint64_t serial = ++streamSerial_;
  // Items are handed on without waiting for each to leave, so the service prepares the next while the
  // last ones travel; frames of the stream still leave in the order they were taken.
  auto outbox = std::make_shared<Outbox>(requestID, serial);
  std::weak_ptr<Outbox> held = outbox;
  auto body = [weak = weak_from_this(), items = std::move(items), outbox = std::move(outbox), requestID, type,
               serial](concurrency::CancelToken token) mutable -> Async<void> {
    outbox->bind(token);
    auto self = weak.lock();
    if (!self) co_return;
    for (;;) {
      // A cancelled stream stops waiting for its service: a subscription that never yields again must
      // not keep a closed session alive.
      auto next = co_await items.next(token);
      if (!next) {
        // No stream end follows an error.
        auto frame = SessionFrames::error(requestID, next.error());
        const bool queued = co_await queueStreamFrame(self, outbox, std::move(frame), token);
        if (queued) co_await streamFramesSent(outbox);
        co_await self->onStrand(&SessionLoop::finishStream, requestID, serial);
        co_return;
      }
      if (!*next || token.stop_requested()) break;
      auto frame = SessionFrames::streamItem(requestID, type, std::move(**next));
      // Ended by an item too large to send or by the loss of its sender: nothing more goes out for it.
      const bool queued = co_await queueStreamFrame(self, outbox, std::move(frame), token);
      if (!queued) {
        co_await self->onStrand(&SessionLoop::finishStream, requestID, serial);
        co_return;
      }
    }
    auto end = SessionFrames::streamEnd(requestID, type);
    const bool queued = co_await queueStreamFrame(self, outbox, std::move(end), token);
    if (queued) co_await streamFramesSent(outbox);
    co_await self->onStrand(&SessionLoop::finishStream, requestID, serial);
  };
  activeStreams_.insert_or_assign(
      requestID, ActiveStream{concurrency::spawn(generalExecutor(), std::move(body)), serial, std::move(held)});
}

Async<bool> SessionLoop::queueStreamFrame(std::shared_ptr<SessionLoop> self, std::shared_ptr<Outbox> outbox,
                                          Frame frame, concurrency::CancelToken token) {
  if (frame.header.kind == MessageKind::streamItem &&
      static_cast<std::int64_t>(frame.payload.size()) > payloadLimit) {
    co_await self->onStrand(&SessionLoop::refuseStreamItem, outbox, std::move(frame));
    co_return false;
  }
  const auto pushed = outbox->push(std::move(frame));
  if (!pushed.isQueued) co_return false;
  if (pushed.turn) startSender(self, outbox, *pushed.turn);
  if (outbox->mayGoOn()) co_return !outbox->isStopped();
  // A stop of the stream's task ends the wait: its waiting items are dropped, and its end goes next.
  std::stop_callback wake(token, [outbox] { outbox->wakeProducer(); });
  auto executor = co_await asio::this_coro::executor;
  while (!outbox->mayGoOn()) {
    auto park = [&outbox](concurrency::Waiter<void> waiter) { outbox->parkProducer(std::move(waiter)); };
    co_await concurrency::suspend<void>(executor, std::move(park));
  }
  co_return !outbox->isStopped();
}

void SessionLoop::refuseStreamItem(std::shared_ptr<Outbox> outbox, Frame frame) {
  auto refusal = refusalOfOversized(frame);
  if (auto found = activeStreams_.find(outbox->requestID);
      found != activeStreams_.end() && found->second.serial == outbox->serial) {
    activeStreams_.erase(found);
    keepEnding(outbox->requestID, outbox);
  }
  // The stream ends with its refusal, after the frames queued before it.
  if (!refusal) return;
  if (const auto pushed = outbox->push(std::move(*refusal), true); pushed.turn)
    startSender(shared_from_this(), outbox, *pushed.turn);
}

Async<void> SessionLoop::streamFramesSent(std::shared_ptr<Outbox> outbox) {
  auto executor = co_await asio::this_coro::executor;
  auto park = [&outbox](concurrency::Waiter<void> waiter) { outbox->parkUntilSent(std::move(waiter)); };
  co_await concurrency::suspend<void>(executor, std::move(park));
}

Async<void> SessionLoop::roomIn(std::shared_ptr<Outbox> outbox, concurrency::CancelToken sessionEnded) {
  if (outbox->mayAnswerGoOn()) co_return;
  std::stop_callback wake(sessionEnded, [outbox] { outbox->wakeProducer(); });
  auto executor = co_await asio::this_coro::executor;
  while (!outbox->mayAnswerGoOn() && !sessionEnded.stop_requested()) {
    auto park = [&outbox, &sessionEnded](concurrency::Waiter<void> waiter) {
      outbox->parkAnswer(std::move(waiter), sessionEnded);
    };
    co_await concurrency::suspend<void>(executor, std::move(park));
  }
}

void SessionLoop::startSender(std::shared_ptr<SessionLoop> self, std::shared_ptr<Outbox> outbox, std::uint64_t turn) {
  auto executor = self->generalExecutor();
  // The turn travels with the sender from here: should the sender never run, or stop at a wait that is
  // never answered, its loss releases the stream.
  auto sender = [self = std::move(self), turn = SenderTurn(std::move(outbox), turn)](concurrency::CancelToken) mutable {
    return drainOutbox(self, std::move(turn));
  };
  concurrency::spawn(executor, std::move(sender));
}

Async<void> SessionLoop::drainOutbox(std::shared_ptr<SessionLoop> self, SenderTurn turn) {
  for (;;) {
    auto batch = turn.take(self->ended_.stop_requested());
    if (batch.heldFrames == 0) co_return;
    // Payload sizes as the service gave them, before the channel compresses them.
    std::vector<std::int64_t> sizes;
    sizes.reserve(batch.frames.size());
    for (const auto& frame : batch.frames) sizes.push_back(static_cast<std::int64_t>(frame.payload.size()));
    std::vector<std::int64_t> reported;
    if (!batch.frames.empty()) {
      // Sent from here, off the loop: the channel compresses on the caller's thread.
      auto results = co_await self->channel_->sendAll(std::move(batch.frames));
      for (std::size_t index = 0; index < std::min(results.size(), sizes.size()); ++index) {
        if (results[index]) reported.push_back(sizes[index]);
      }
    }
    turn.outbox().release(batch);
    if (reported.empty()) continue;
    auto probes = co_await self->delivery_->noteSentAll(std::move(reported));
    for (const auto probe : probes) {
      auto frame = SessionFrames::deliveryProbe(probe);
      co_await self->channel_->send(std::move(frame));
    }
  }
}

void SessionLoop::keepEnding(std::uint64_t requestID, std::weak_ptr<Outbox> outbox) {
  std::erase_if(endingOutboxes_, [](const auto& entry) { return entry.second.expired(); });
  endingOutboxes_.insert_or_assign(requestID, std::move(outbox));
}

std::int64_t SessionLoop::heldStreamFramesOnStrand(std::uint64_t requestID) const {
  auto found = activeStreams_.find(requestID);
  if (found == activeStreams_.end()) return 0;
  auto outbox = found->second.outbox.lock();
  return outbox ? outbox->heldFrames() : 0;
}

void SessionLoop::finishStream(std::uint64_t requestID, std::uint64_t serial) {
  // A stream cancelled under this id may end after a newer one took the id: the newer one stays.
  if (auto found = activeStreams_.find(requestID);
      found != activeStreams_.end() && found->second.serial == serial)
    activeStreams_.erase(found);
}

Async<void> SessionLoop::cancelStream(std::uint64_t requestID) {
  auto found = activeStreams_.find(requestID);
  if (found == activeStreams_.end()) co_return;
  auto outbox = found->second.outbox.lock();
  auto end = SessionFrames::streamEnd(requestID, wire::MessageType{0x0000});
  // Behind the batch its sender may be handing on right now, never beside it, and before the end the
  // task queues once it sees the stop.
  const auto pushed = outbox ? outbox->cancel(std::move(end)) : Outbox::Pushed{};
  found->second.task.cancel();
  keepEnding(requestID, std::move(found->second.outbox));
  activeStreams_.erase(found);
  if (pushed.isQueued) {
    if (pushed.turn) startSender(shared_from_this(), std::move(outbox), *pushed.turn);
    co_return;
  }
  // The stream's frames have left (its task ended) or never will (its sender was lost).
  co_await sendAndReport(std::move(end));
}

void SessionLoop::cancelAllStreams() {
  auto streams = std::exchange(activeStreams_, {});
  for (auto& [id, stream] : streams) stream.task.cancel();
}

}  // namespace qv::agent
