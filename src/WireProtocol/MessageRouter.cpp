// The message router's operations; all state lives on the router's strand.
#include "WireProtocol/MessageRouter.h"

#include <asio/this_coro.hpp>

#include "Concurrency/Sleep.h"

namespace qv::wire {

using qv::concurrency::CancelToken;
using qv::concurrency::StreamTermination;
using qv::concurrency::Waiter;
namespace Failure = MessageRouterFailureCase;

qv::ErrorInfo errorInfo(const MessageRouterFailure& failure) {
  qv::ErrorInfo info{"MessageRouter.Failure", "protocol", static_cast<std::int64_t>(failure.index()), std::nullopt};
  if (const auto* sink = qv::as<Failure::sinkFailed>(failure)) info.underlying = qv::describe(sink->error);
  return info;
}

namespace {

Frame pingFrame(std::uint64_t requestID) {
  return Frame::make(MessageKind::ping, FrameFlags(), requestID, MessageType::connectionCheck, qv::Bytes());
}

}  // namespace

std::shared_ptr<MessageRouter> MessageRouter::make(const qv::concurrency::Executor& executor,
                                                   std::shared_ptr<FrameSink> sink, std::int64_t closedWindowLimit,
                                                   std::optional<FirstRequestNudge> nudge, NudgeSleep nudgeSleep) {
  return std::shared_ptr<MessageRouter>(
      new MessageRouter(executor, std::move(sink), closedWindowLimit, nudge, std::move(nudgeSleep)));
}

MessageRouter::MessageRouter(const qv::concurrency::Executor& executor, std::shared_ptr<FrameSink> sink,
                             std::int64_t closedWindowLimit, std::optional<FirstRequestNudge> nudge,
                             NudgeSleep nudgeSleep)
    : Actor(executor),
      sink_(std::move(sink)),
      closedWindowLimit_(closedWindowLimit),
      nudge_(nudge),
      nudgeSleep_(nudgeSleep ? std::move(nudgeSleep) : NudgeSleep(qv::concurrency::sleepFor)) {
  QV_PRECONDITION(sink_ != nullptr);
  QV_PRECONDITION(closedWindowLimit >= 0);
  QV_PRECONDITION(!nudge || nudge->attempts >= 0);
}

// Public operations: each runs its body on the strand, holding the router strongly while it runs.

qv::concurrency::Async<std::expected<Frame, MessageRouterFailure>> MessageRouter::request(
    MessageType messageType, FrameFlags flags, qv::Bytes payload, qv::Duration deadline, CancelToken token) {
  auto body = [self = shared_from_this(), messageType, flags, payload = std::move(payload), deadline,
               token]() mutable -> Async<RequestResult> {
    RequestResult result = co_await self->requestOnStrand(messageType, flags, std::move(payload), deadline, token);
    co_return result;
  };
  return isolated(std::move(body));
}

qv::concurrency::Async<MessageRouter::StreamSubscription> MessageRouter::stream(MessageType messageType,
                                                                               FrameFlags flags, qv::Bytes payload) {
  // Work spawned onto the strand must give a default-constructible result, which a stream is not.
  auto body = [self = shared_from_this(), messageType, flags,
               payload = std::move(payload)]() mutable -> Async<std::optional<StreamSubscription>> {
    StreamSubscription subscription = co_await self->streamOnStrand(messageType, flags, std::move(payload));
    co_return std::optional<StreamSubscription>(std::move(subscription));
  };
  return unwrapSubscription(isolated(std::move(body)));
}

qv::concurrency::Async<MessageRouter::StreamSubscription> MessageRouter::unwrapSubscription(
    Async<std::optional<StreamSubscription>> operation) {
  std::optional<StreamSubscription> subscription = co_await std::move(operation);
  co_return std::move(*subscription);
}

qv::concurrency::Async<void> MessageRouter::cancel(std::uint64_t streamRequestID) {
  auto body = [self = shared_from_this(), streamRequestID]() -> Async<void> {
    co_await self->cancelRequest(streamRequestID);
  };
  return isolated(std::move(body));
}

qv::concurrency::Async<std::expected<void, MessageRouterFailure>> MessageRouter::send(std::uint64_t streamRequestID,
                                                                                      MessageType messageType,
                                                                                      FrameFlags flags,
                                                                                      qv::Bytes payload) {
  auto body = [self = shared_from_this(), streamRequestID, messageType, flags,
               payload = std::move(payload)]() mutable -> Async<PingResult> {
    if (self->isClosed_) co_return std::unexpected(Failure::closed{});
    if (!self->activeStreams_.contains(streamRequestID)) co_return std::unexpected(Failure::cancelled{});
    Frame frame = Frame::make(MessageKind::request, flags, streamRequestID, messageType, std::move(payload));
    PingResult sent = co_await self->sendOnStrand(streamRequestID, std::move(frame));
    co_return sent;
  };
  return isolated(std::move(body));
}

qv::concurrency::Async<std::expected<void, MessageRouterFailure>> MessageRouter::notify(MessageType messageType,
                                                                                        FrameFlags flags,
                                                                                        qv::Bytes payload) {
  auto body = [self = shared_from_this(), messageType, flags, payload = std::move(payload)]() mutable -> Async<PingResult> {
    if (self->isClosed_) co_return std::unexpected(Failure::closed{});
    const std::uint64_t requestID = self->takeRequestID();
    Frame frame = Frame::make(MessageKind::request, flags, requestID, messageType, std::move(payload));
    PingResult sent = co_await self->sendOnStrand(requestID, std::move(frame));
    co_return sent;
  };
  return isolated(std::move(body));
}

qv::concurrency::Async<std::expected<void, MessageRouterFailure>> MessageRouter::ping(CancelToken token) {
  auto body = [self = shared_from_this(), token]() -> Async<PingResult> {
    PingResult result = co_await self->pingOnStrand(token);
    co_return result;
  };
  return isolated(std::move(body));
}

qv::concurrency::Async<std::expected<void, qv::ErrorInfo>> MessageRouter::probeLiveness(CancelToken token) {
  auto body = [self = shared_from_this(), token]() -> Async<std::expected<void, qv::ErrorInfo>> {
    PingResult result = co_await self->pingOnStrand(token);
    if (!result) co_return std::unexpected(errorInfo(result.error()));
    co_return std::expected<void, qv::ErrorInfo>();
  };
  return isolated(std::move(body));
}

void MessageRouter::receive(Frame frame) {
  enqueue([self = shared_from_this(), frame = std::move(frame)]() mutable { self->receiveOnStrand(std::move(frame)); });
}

MessageRouter::EventStream MessageRouter::events() {
  auto made = EventStream::makeStream();
  // Set on the strand behind every frame already handed in, so exactly the later ones reach it. The
  // replaced continuation ends its stream when it goes.
  enqueue([self = shared_from_this(), continuation = std::move(made.second)]() mutable {
    self->eventContinuation_.emplace(std::move(continuation));
  });
  return std::move(made.first);
}

void MessageRouter::close() {
  enqueue([self = shared_from_this()] { self->closeOnStrand(); });
}

void MessageRouter::expire(std::uint64_t requestID) {
  enqueue([self = shared_from_this(), requestID] { self->expireOnStrand(requestID); });
}

qv::concurrency::Async<std::int64_t> MessageRouter::pendingRequestCount() {
  auto body = [self = shared_from_this()]() -> Async<std::int64_t> {
    co_return static_cast<std::int64_t>(self->pendingRequests_.size());
  };
  return isolated(std::move(body));
}

qv::concurrency::Async<std::int64_t> MessageRouter::activeStreamCount() {
  auto body = [self = shared_from_this()]() -> Async<std::int64_t> {
    co_return static_cast<std::int64_t>(self->activeStreams_.size());
  };
  return isolated(std::move(body));
}

qv::concurrency::Async<std::int64_t> MessageRouter::closedRequestCount() {
  auto body = [self = shared_from_this()]() -> Async<std::int64_t> {
    co_return static_cast<std::int64_t>(self->closedRequests_.size());
  };
  return isolated(std::move(body));
}

// On the strand.

qv::concurrency::Async<MessageRouter::RequestResult> MessageRouter::requestOnStrand(MessageType messageType,
                                                                                   FrameFlags flags,
                                                                                   qv::Bytes payload,
                                                                                   qv::Duration deadline,
                                                                                   CancelToken token) {
  if (isClosed_) co_return std::unexpected(Failure::closed{});
  // Cancelled before anything was sent: there is nothing to tell the peer.
  if (token.stop_requested()) co_return std::unexpected(Failure::cancelled{});
  const std::uint64_t requestID = takeRequestID();
  Frame frame = Frame::make(MessageKind::request, flags, requestID, messageType, std::move(payload));

  auto timerBody = [router = weak_from_this(), requestID, deadline](CancelToken timerToken) -> Async<void> {
    const bool elapsed = co_await qv::concurrency::sleepFor(deadline, timerToken);
    if (!elapsed) co_return;
    if (auto self = router.lock()) self->expire(requestID);
  };
  const qv::concurrency::TaskHandle timer = qv::concurrency::spawn(generalExecutor(), std::move(timerBody));

  struct CancelHook {
    std::weak_ptr<MessageRouter> router;
    std::uint64_t requestID;
    void operator()() const {
      if (auto self = router.lock()) self->cancelDetached(requestID);
    }
  };
  std::optional<std::stop_callback<CancelHook>> onCancel;
  if (token.stop_possible()) onCancel.emplace(token, CancelHook{weak_from_this(), requestID});

  auto executor = co_await asio::this_coro::executor;
  // Runs on the strand as the caller parks: the frame reaches the sink only after the caller is
  // registered, so an answer can never arrive unclaimed.
  auto registration = [this, requestID, frame = std::move(frame)](Waiter<RequestResult> waiter) mutable {
    if (isClosed_) {
      waiter.resume(RequestResult(std::unexpected(Failure::closed{})));
      return;
    }
    pendingRequests_.emplace(requestID, std::move(waiter));
    startNudgeIfNeeded();
    auto deliverBody = [self = shared_from_this(), frame = std::move(frame), requestID](CancelToken) mutable -> Async<void> {
      co_await self->deliver(std::move(frame), requestID);
    };
    qv::concurrency::spawn(strand(), std::move(deliverBody));
  };
  RequestResult result = co_await qv::concurrency::suspend<RequestResult>(executor, std::move(registration));
  timer.cancel();
  co_return result;
}

qv::concurrency::Async<MessageRouter::StreamSubscription> MessageRouter::streamOnStrand(MessageType messageType,
                                                                                       FrameFlags flags,
                                                                                       qv::Bytes payload) {
  auto made = FrameStream::makeStream();
  if (isClosed_) {
    made.second.finish(Failure::closed{});
    co_return StreamSubscription{0, std::move(made.first)};
  }
  const std::uint64_t requestID = takeRequestID();
  // Only the consumer's cancellation tells the peer; a stream the router ends itself does not.
  made.second.onTermination([router = weak_from_this(), requestID](StreamTermination how) {
    if (how != StreamTermination::cancelled) return;
    if (auto self = router.lock()) self->cancelDetached(requestID);
  });
  activeStreams_.emplace(requestID, made.second);
  Frame frame = Frame::make(MessageKind::request, flags, requestID, messageType, std::move(payload));
  co_await deliver(std::move(frame), requestID);
  co_return StreamSubscription{requestID, std::move(made.first)};
}

qv::concurrency::Async<MessageRouter::PingResult> MessageRouter::pingOnStrand(CancelToken token) {
  if (isClosed_) co_return std::unexpected(Failure::closed{});
  if (token.stop_requested()) co_return std::unexpected(Failure::cancelled{});
  const std::uint64_t requestID = takeRequestID();

  // A cancelled ping is only withdrawn; the peer is not told.
  struct CancelHook {
    std::weak_ptr<MessageRouter> router;
    std::uint64_t requestID;
    void operator()() const {
      auto self = router.lock();
      if (!self) return;
      self->enqueue([self, id = requestID] {
        if (auto node = self->pendingPings_.extract(id)) node.mapped().resume(PingResult(std::unexpected(Failure::cancelled{})));
      });
    }
  };
  std::optional<std::stop_callback<CancelHook>> onCancel;
  if (token.stop_possible()) onCancel.emplace(token, CancelHook{weak_from_this(), requestID});

  auto executor = co_await asio::this_coro::executor;
  auto registration = [this, requestID](Waiter<PingResult> waiter) {
    if (isClosed_) {
      waiter.resume(PingResult(std::unexpected(Failure::closed{})));
      return;
    }
    pendingPings_.emplace(requestID, std::move(waiter));
    auto sendBody = [self = shared_from_this(), requestID](CancelToken) -> Async<void> {
      auto sent = co_await self->sink_->send(pingFrame(requestID));
      if (sent) co_return;
      if (auto node = self->pendingPings_.extract(requestID))
        node.mapped().resume(PingResult(std::unexpected(Failure::sinkFailed{sent.error()})));
    };
    qv::concurrency::spawn(strand(), std::move(sendBody));
  };
  PingResult result = co_await qv::concurrency::suspend<PingResult>(executor, std::move(registration));
  co_return result;
}

qv::concurrency::Async<MessageRouter::PingResult> MessageRouter::sendOnStrand(std::uint64_t, Frame frame) {
  auto sent = co_await sink_->send(std::move(frame));
  if (!sent) co_return std::unexpected(Failure::sinkFailed{sent.error()});
  co_return PingResult();
}

qv::concurrency::Async<void> MessageRouter::deliver(Frame frame, std::uint64_t requestID) {
  // A request that was cancelled, expired or closed before its frame left is not sent at all.
  if (!pendingRequests_.contains(requestID) && !activeStreams_.contains(requestID)) co_return;
  auto sent = co_await sink_->send(std::move(frame));
  if (sent) co_return;
  // A failed send ends the request without remembering it as closed.
  const Failure::sinkFailed failure{sent.error()};
  if (auto node = pendingRequests_.extract(requestID)) node.mapped().resume(RequestResult(std::unexpected(failure)));
  if (auto node = activeStreams_.extract(requestID)) node.mapped().finish(MessageRouterFailure(failure));
}

qv::concurrency::Async<void> MessageRouter::cancelRequest(std::uint64_t requestID) {
  bool found = false;
  if (auto node = pendingRequests_.extract(requestID)) {
    found = true;
    rememberClosed(requestID);
    node.mapped().resume(RequestResult(std::unexpected(Failure::cancelled{})));
  }
  if (auto node = activeStreams_.extract(requestID)) {
    found = true;
    rememberClosed(requestID);
    node.mapped().finish();
  }
  if (!found || isClosed_) co_return;
  // A failed cancellation frame is ignored: the request is over on this side either way.
  auto sent = co_await sink_->send(Frame::make(MessageKind::cancel, FrameFlags(), requestID, std::uint16_t{0}, qv::Bytes()));
  (void)sent;
}

void MessageRouter::cancelDetached(std::uint64_t requestID) {
  auto body = [router = weak_from_this(), requestID](CancelToken) -> Async<void> {
    if (auto self = router.lock()) co_await self->cancelRequest(requestID);
  };
  qv::concurrency::spawn(strand(), std::move(body));
}

void MessageRouter::sendDetached(Frame frame) {
  auto body = [self = shared_from_this(), frame = std::move(frame)](CancelToken) mutable -> Async<void> {
    auto sent = co_await self->sink_->send(std::move(frame));
    (void)sent;
  };
  qv::concurrency::spawn(strand(), std::move(body));
}

void MessageRouter::receiveOnStrand(Frame frame) {
  if (!hasHeardPeer_) {
    hasHeardPeer_ = true;
    if (nudgeTask_) nudgeTask_->cancel();
    nudgeTask_.reset();
  }
  const FrameHeader& header = frame.header;
  const std::uint64_t requestID = header.requestID;

  if (header.kind == MessageKind::ping) {
    if (!header.flags.contains(FrameFlags::reply)) {
      sendDetached(Frame::make(MessageKind::ping, FrameFlags::reply, requestID, MessageType::connectionCheck,
                               std::move(frame.payload)));
    } else if (auto node = pendingPings_.extract(requestID)) {
      node.mapped().resume(PingResult());
    }
    return;
  }
  if (header.kind == MessageKind::event) {
    if (eventContinuation_) eventContinuation_->yield(std::move(frame));
    return;
  }
  if (const auto pending = pendingRequests_.find(requestID); pending != pendingRequests_.end()) {
    if (header.kind != MessageKind::response && header.kind != MessageKind::error) return;
    Waiter<RequestResult> waiter = std::move(pending->second);
    pendingRequests_.erase(pending);
    rememberClosed(requestID);
    if (header.kind == MessageKind::error)
      waiter.resume(RequestResult(
          std::unexpected(Failure::remote{MessageType{header.messageType}, std::move(frame.payload)})));
    else
      waiter.resume(RequestResult(std::move(frame)));
    return;
  }
  if (const auto stream = activeStreams_.find(requestID); stream != activeStreams_.end()) {
    switch (header.kind) {
      case MessageKind::streamItem:
        stream->second.yield(std::move(frame));
        return;
      case MessageKind::error: {
        const FrameStream::Continuation continuation = std::move(stream->second);
        activeStreams_.erase(stream);
        rememberClosed(requestID);
        continuation.finish(Failure::remote{MessageType{header.messageType}, std::move(frame.payload)});
        return;
      }
      case MessageKind::streamEnd: {
        const FrameStream::Continuation continuation = std::move(stream->second);
        activeStreams_.erase(stream);
        rememberClosed(requestID);
        continuation.finish();
        return;
      }
      default:
        return;
    }
  }
  // Late answers to closed, expired or cancelled requests end here like frames for unknown ids.
}

void MessageRouter::expireOnStrand(std::uint64_t requestID) {
  auto node = pendingRequests_.extract(requestID);
  if (!node) return;
  rememberClosed(requestID);
  node.mapped().resume(RequestResult(std::unexpected(Failure::timedOut{})));
}

void MessageRouter::closeOnStrand() {
  if (isClosed_) return;
  isClosed_ = true;
  if (nudgeTask_) nudgeTask_->cancel();
  nudgeTask_.reset();
  auto requests = std::move(pendingRequests_);
  auto streams = std::move(activeStreams_);
  auto pings = std::move(pendingPings_);
  pendingRequests_.clear();
  activeStreams_.clear();
  pendingPings_.clear();
  for (auto& [id, waiter] : requests) waiter.resume(RequestResult(std::unexpected(Failure::closed{})));
  for (auto& [id, continuation] : streams) continuation.finish(Failure::closed{});
  for (auto& [id, waiter] : pings) waiter.resume(PingResult(std::unexpected(Failure::closed{})));
  if (eventContinuation_) eventContinuation_->finish();
  eventContinuation_.reset();
}

void MessageRouter::rememberClosed(std::uint64_t requestID) {
  if (!closedRequests_.insert(requestID).second) return;
  closedOrder_.push_back(requestID);
  while (std::cmp_greater(closedOrder_.size(), closedWindowLimit_)) {
    closedRequests_.erase(closedOrder_.front());
    closedOrder_.pop_front();
  }
}

void MessageRouter::startNudgeIfNeeded() {
  if (!nudge_ || hasHeardPeer_ || nudgeTask_) return;
  auto body = [router = weak_from_this(), delay = nudge_->delay, attempts = nudge_->attempts,
               sleep = nudgeSleep_](CancelToken token) -> Async<void> {
    qv::Duration wait = delay;
    for (std::int64_t attempt = 0; attempt < attempts; ++attempt) {
      const bool elapsed = co_await sleep(wait, token);
      if (!elapsed) co_return;
      // Held only between sleeps, so a router nobody uses any more is not kept alive by its nudge.
      auto self = router.lock();
      if (!self) co_return;
      if (self->isClosed_ || self->hasHeardPeer_ || self->pendingRequests_.empty()) co_return;
      auto sent = co_await self->sink_->send(pingFrame(self->takeRequestID()));
      (void)sent;
      wait = qv::saturatingMultiply(wait, 2.0);
    }
  };
  nudgeTask_ = qv::concurrency::spawn(strand(), std::move(body));
}

}  // namespace qv::wire
