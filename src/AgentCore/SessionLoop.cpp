// The receive loop, the request path of one session and the answers it sends.
#include "AgentCore/SessionLoop.h"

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
    co_await sendAndReport(std::move(frame));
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

Async<void> SessionLoop::sendAndReport(Frame frame) {
  const auto kind = frame.header.kind;
  if (static_cast<std::int64_t>(frame.payload.size()) > payloadLimit &&
      (kind == MessageKind::response || kind == MessageKind::streamItem)) {
    // An answer that outgrows a frame could never leave; the device is told so instead of waiting for
    // it, a stream ends there, and a repeat of the request gets the same refusal.
    const auto requestID = frame.header.requestID;
    frame = SessionFrames::error(requestID,
                                 ServiceFailure{"TOO_LARGE", "protocol", false,
                                                contracts::ServiceErrorDetails::forLimit(payloadLimit)});
    idempotency_->remember(frame, requestID);
    if (auto found = activeStreams_.find(requestID);
        kind == MessageKind::streamItem && found != activeStreams_.end()) {
      found->second.task.cancel();
      activeStreams_.erase(found);
    }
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
  co_await sendAndReport(std::move(frame));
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

void SessionLoop::startStream(ServiceItemStream items, std::uint64_t requestID, wire::MessageType type) {
  const std::uint64_t serial = ++streamSerial_;
  auto body = [weak = weak_from_this(), items = std::move(items), requestID, type,
               serial](concurrency::CancelToken token) mutable -> Async<void> {
    auto self = weak.lock();
    if (!self) co_return;
    for (;;) {
      // A cancelled stream stops waiting for its service: a subscription that never yields again must
      // not keep a closed session alive.
      auto next = co_await items.next(token);
      if (!next) {
        co_await self->onStrand(&SessionLoop::sendFailure, std::move(next.error()), requestID);
        co_await self->onStrand(&SessionLoop::finishStream, requestID, serial);
        co_return;
      }
      if (!*next || token.stop_requested()) break;
      auto frame = SessionFrames::streamItem(requestID, type, std::move(**next));
      co_await self->onStrand(&SessionLoop::sendAndReport, std::move(frame));
      // Ended while sending (an item too large to send): nothing more goes out for it.
      if (token.stop_requested()) co_return;
    }
    auto end = SessionFrames::streamEnd(requestID, type);
    co_await self->onStrand(&SessionLoop::sendAndReport, std::move(end));
    co_await self->onStrand(&SessionLoop::finishStream, requestID, serial);
  };
  activeStreams_.insert_or_assign(
      requestID, ActiveStream{concurrency::spawn(generalExecutor(), std::move(body)), serial});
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
  found->second.task.cancel();
  activeStreams_.erase(found);
  auto end = SessionFrames::streamEnd(requestID, wire::MessageType{0x0000});
  co_await sendAndReport(std::move(end));
}

void SessionLoop::cancelAllStreams() {
  auto streams = std::exchange(activeStreams_, {});
  for (auto& [id, stream] : streams) stream.task.cancel();
}

}  // namespace qv::agent
