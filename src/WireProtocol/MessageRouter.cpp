// The message router's operations: each settles its caller from what the request table decides.
#include "WireProtocol/MessageRouter.h"

#include <asio/this_coro.hpp>

#include <chrono>
#include <utility>

#include "Concurrency/TaskHandle.h"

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
                                                   std::optional<FirstRequestNudge> nudge) {
  return qv::concurrency::makeActor<MessageRouter>(executor, std::move(sink), closedWindowLimit, nudge);
}

MessageRouter::MessageRouter(qv::concurrency::Badge<MessageRouter>, const qv::concurrency::Executor& executor,
                             std::shared_ptr<FrameSink> sink, std::int64_t closedWindowLimit,
                             std::optional<FirstRequestNudge> nudge)
    : Actor(executor), sink_(std::move(sink)), table_(closedWindowLimit, nudge) {
  QV_PRECONDITION(sink_ != nullptr);
}

// Public operations: each runs on the strand, holding the router strongly while it runs.

qv::concurrency::Async<std::expected<Frame, MessageRouterFailure>> MessageRouter::request(
    MessageType messageType, FrameFlags flags, qv::Bytes payload, qv::Duration deadline, CancelToken token) {
  return onStrand(&MessageRouter::requestOnStrand, messageType, flags, std::move(payload), deadline, std::move(token));
}

qv::concurrency::Async<MessageRouter::StreamSubscription> MessageRouter::stream(MessageType messageType,
                                                                               FrameFlags flags, qv::Bytes payload) {
  return onStrand(&MessageRouter::streamOnStrand, messageType, flags, std::move(payload));
}

qv::concurrency::Async<void> MessageRouter::cancel(std::uint64_t streamRequestID) {
  return onStrand(&MessageRouter::cancelRequest, streamRequestID);
}

qv::concurrency::Async<MessageRouter::Completion> MessageRouter::send(std::uint64_t streamRequestID,
                                                                     MessageType messageType, FrameFlags flags,
                                                                     qv::Bytes payload) {
  return onStrand(&MessageRouter::sendOnStream, streamRequestID, messageType, flags, std::move(payload));
}

qv::concurrency::Async<MessageRouter::Completion> MessageRouter::notify(MessageType messageType, FrameFlags flags,
                                                                       qv::Bytes payload) {
  return onStrand(&MessageRouter::notifyOnStrand, messageType, flags, std::move(payload));
}

qv::concurrency::Async<MessageRouter::Completion> MessageRouter::ping(CancelToken token) {
  return onStrand(&MessageRouter::pingOnStrand, std::move(token));
}

qv::concurrency::Async<std::expected<void, qv::ErrorInfo>> MessageRouter::probeLiveness(CancelToken token) {
  return onStrand(&MessageRouter::probeOnStrand, std::move(token));
}

void MessageRouter::receive(Frame frame) { enqueueOnStrand(&MessageRouter::receiveOnStrand, std::move(frame)); }

MessageRouter::EventStream MessageRouter::events() {
  auto made = EventStream::makeStream();
  // Set on the strand behind every frame already handed in, so exactly the later ones reach it.
  enqueueOnStrand(&MessageRouter::openEvents, std::move(made.second));
  return std::move(made.first);
}

void MessageRouter::close() { enqueueOnStrand(&MessageRouter::closeOnStrand); }

qv::concurrency::Async<std::int64_t> MessageRouter::pendingRequestCount() {
  return onStrand(&MessageRouter::pendingRequests);
}

qv::concurrency::Async<std::int64_t> MessageRouter::activeStreamCount() {
  return onStrand(&MessageRouter::activeStreams);
}

qv::concurrency::Async<std::int64_t> MessageRouter::closedRequestCount() {
  return onStrand(&MessageRouter::closedRequests);
}

// On the strand.

qv::concurrency::Async<MessageRouter::RequestResult> MessageRouter::requestOnStrand(MessageType messageType,
                                                                                   FrameFlags flags,
                                                                                   qv::Bytes payload,
                                                                                   qv::Duration deadline,
                                                                                   CancelToken token) {
  if (table_.isClosed()) co_return std::unexpected(Failure::closed{});
  // Cancelled before anything was sent: there is nothing to tell the peer.
  if (token.stop_requested()) co_return std::unexpected(Failure::cancelled{});
  const std::uint64_t requestID = table_.takeRequestID();
  Frame frame = Frame::make(MessageKind::request, flags, requestID, messageType, std::move(payload));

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
  auto registration = [this, requestID, deadline, frame = std::move(frame)](Waiter<RequestResult> waiter) mutable {
    const auto now = std::chrono::steady_clock::now();
    if (!table_.open(requestID, RequestTable::later(now, deadline), now)) {
      waiter.resume(RequestResult(std::unexpected(Failure::closed{})));
      return;
    }
    parked_.emplace(requestID, std::move(waiter));
    wakeByNextDeadline();
    auto deliverBody = [self = shared_from_this(), frame = std::move(frame), requestID](CancelToken) mutable -> Async<void> {
      co_await self->deliver(std::move(frame), requestID);
    };
    qv::concurrency::spawn(strand(), std::move(deliverBody));
  };
  RequestResult result = co_await qv::concurrency::suspend<RequestResult>(executor, std::move(registration));
  co_return result;
}

qv::concurrency::Async<MessageRouter::StreamSubscription> MessageRouter::streamOnStrand(MessageType messageType,
                                                                                       FrameFlags flags,
                                                                                       qv::Bytes payload) {
  auto made = FrameStream::makeStream();
  if (table_.isClosed()) {
    made.second.finish(Failure::closed{});
    co_return StreamSubscription{0, std::move(made.first)};
  }
  const std::uint64_t requestID = table_.takeRequestID();
  table_.openStream(requestID);
  // Only the consumer's cancellation tells the peer; a stream the router ends itself does not.
  made.second.onTermination([router = weak_from_this(), requestID](StreamTermination how) {
    if (how != StreamTermination::cancelled) return;
    if (auto self = router.lock()) self->cancelDetached(requestID);
  });
  parked_.emplace(requestID, made.second);
  Frame frame = Frame::make(MessageKind::request, flags, requestID, messageType, std::move(payload));
  co_await deliver(std::move(frame), requestID);
  co_return StreamSubscription{requestID, std::move(made.first)};
}

qv::concurrency::Async<MessageRouter::Completion> MessageRouter::sendOnStream(std::uint64_t streamRequestID,
                                                                             MessageType messageType, FrameFlags flags,
                                                                             qv::Bytes payload) {
  if (table_.isClosed()) co_return std::unexpected(Failure::closed{});
  if (!table_.isStreamOpen(streamRequestID)) co_return std::unexpected(Failure::cancelled{});
  Completion sent =
      co_await sendFrame(Frame::make(MessageKind::request, flags, streamRequestID, messageType, std::move(payload)));
  co_return sent;
}

qv::concurrency::Async<MessageRouter::Completion> MessageRouter::notifyOnStrand(MessageType messageType,
                                                                               FrameFlags flags, qv::Bytes payload) {
  if (table_.isClosed()) co_return std::unexpected(Failure::closed{});
  const std::uint64_t requestID = table_.takeRequestID();
  Completion sent =
      co_await sendFrame(Frame::make(MessageKind::request, flags, requestID, messageType, std::move(payload)));
  co_return sent;
}

qv::concurrency::Async<MessageRouter::Completion> MessageRouter::pingOnStrand(CancelToken token) {
  if (table_.isClosed()) co_return std::unexpected(Failure::closed{});
  if (token.stop_requested()) co_return std::unexpected(Failure::cancelled{});
  const std::uint64_t requestID = table_.takeRequestID();

  // A cancelled ping is only withdrawn; the peer is not told.
  struct CancelHook {
    std::weak_ptr<MessageRouter> router;
    std::uint64_t requestID;
    void operator()() const {
      if (auto self = router.lock()) self->enqueueOnStrand(&MessageRouter::withdrawPing, requestID);
    }
  };
  std::optional<std::stop_callback<CancelHook>> onCancel;
  if (token.stop_possible()) onCancel.emplace(token, CancelHook{weak_from_this(), requestID});

  auto executor = co_await asio::this_coro::executor;
  auto registration = [this, requestID](Waiter<Completion> waiter) {
    if (!table_.openPing(requestID)) {
      waiter.resume(Completion(std::unexpected(Failure::closed{})));
      return;
    }
    parked_.emplace(requestID, std::move(waiter));
    auto sendBody = [self = shared_from_this(), requestID](CancelToken) -> Async<void> {
      auto sent = co_await self->sink_->send(pingFrame(requestID));
      if (!sent && self->table_.failSend(requestID)) self->fail(requestID, Failure::sinkFailed{sent.error()});
    };
    qv::concurrency::spawn(strand(), std::move(sendBody));
  };
  Completion result = co_await qv::concurrency::suspend<Completion>(executor, std::move(registration));
  co_return result;
}

qv::concurrency::Async<std::expected<void, qv::ErrorInfo>> MessageRouter::probeOnStrand(CancelToken token) {
  Completion result = co_await pingOnStrand(std::move(token));
  if (!result) co_return std::unexpected(errorInfo(result.error()));
  co_return std::expected<void, qv::ErrorInfo>();
}

qv::concurrency::Async<MessageRouter::Completion> MessageRouter::sendFrame(Frame frame) {
  auto sent = co_await sink_->send(std::move(frame));
  if (!sent) co_return std::unexpected(Failure::sinkFailed{sent.error()});
  co_return Completion();
}

qv::concurrency::Async<void> MessageRouter::deliver(Frame frame, std::uint64_t requestID) {
  // A request that was cancelled, expired or closed before its frame left is not sent at all.
  if (!table_.isWaiting(requestID)) co_return;
  auto sent = co_await sink_->send(std::move(frame));
  // A failed send ends the request without remembering it as closed.
  if (!sent && table_.failSend(requestID)) {
    fail(requestID, Failure::sinkFailed{sent.error()});
    wakeByNextDeadline();
  }
}

qv::concurrency::Async<void> MessageRouter::cancelRequest(std::uint64_t requestID) {
  if (!table_.cancel(requestID)) co_return;
  if (auto node = parked_.extract(requestID)) {
    std::visit(qv::overloaded{
                   [](Waiter<RequestResult>& waiter) { waiter.resume(RequestResult(std::unexpected(Failure::cancelled{}))); },
                   [](FrameStream::Continuation& stream) { stream.finish(); },
                   [](Waiter<Completion>&) {},
               },
               node.mapped());
  }
  wakeByNextDeadline();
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
  Delivery delivery = table_.onFrame(std::move(frame));
  std::visit(qv::overloaded{
                 [](DeliveryCase::dropped&) {},
                 [this](DeliveryCase::pingReply& ping) { sendDetached(std::move(ping.reply)); },
                 [this](DeliveryCase::pingAnswered& ping) {
                   if (auto node = parked_.extract(ping.requestID))
                     std::get<Waiter<Completion>>(node.mapped()).resume(Completion());
                 },
                 [this](DeliveryCase::event& event) {
                   if (eventContinuation_) eventContinuation_->yield(std::move(event.frame));
                 },
                 [this](DeliveryCase::answered& answer) {
                   if (auto node = parked_.extract(answer.requestID))
                     std::get<Waiter<RequestResult>>(node.mapped()).resume(RequestResult(std::move(answer.frame)));
                 },
                 [this](DeliveryCase::refused& refusal) {
                   fail(refusal.requestID, Failure::remote{refusal.messageType, std::move(refusal.payload)});
                 },
                 [this](DeliveryCase::streamItem& item) {
                   if (auto found = parked_.find(item.requestID); found != parked_.end())
                     std::get<FrameStream::Continuation>(found->second).yield(std::move(item.frame));
                 },
                 [this](DeliveryCase::streamEnded& end) {
                   if (auto node = parked_.extract(end.requestID))
                     std::get<FrameStream::Continuation>(node.mapped()).finish();
                 },
             },
             delivery);
  wakeByNextDeadline();
}

void MessageRouter::openEvents(EventStream::Continuation continuation) {
  // The replaced continuation ends its stream when it goes.
  eventContinuation_.emplace(std::move(continuation));
}

void MessageRouter::closeOnStrand() {
  if (!table_.close()) return;
  auto parked = std::exchange(parked_, {});
  for (auto& [requestID, waiting] : parked) {
    std::visit(qv::overloaded{
                   [](Waiter<RequestResult>& waiter) { waiter.resume(RequestResult(std::unexpected(Failure::closed{}))); },
                   [](FrameStream::Continuation& stream) { stream.finish(Failure::closed{}); },
                   [](Waiter<Completion>& waiter) { waiter.resume(Completion(std::unexpected(Failure::closed{}))); },
               },
               waiting);
  }
  if (eventContinuation_) eventContinuation_->finish();
  eventContinuation_.reset();
  wakeByNextDeadline();
}

void MessageRouter::withdrawPing(std::uint64_t requestID) {
  if (table_.withdrawPing(requestID)) fail(requestID, Failure::cancelled{});
}

void MessageRouter::expireDue() {
  const Expiry expiry = table_.expireUntil(std::chrono::steady_clock::now());
  for (const std::uint64_t requestID : expiry.timedOut) fail(requestID, Failure::timedOut{});
  // Nothing waits for a nudge's echo; the peer is not told of a time-out.
  for (const std::uint64_t requestID : expiry.nudgePings) sendDetached(pingFrame(requestID));
  wakeByNextDeadline();
}

void MessageRouter::fail(std::uint64_t requestID, MessageRouterFailure failure) {
  auto node = parked_.extract(requestID);
  if (!node) return;
  std::visit(qv::overloaded{
                 [&failure](Waiter<RequestResult>& waiter) { waiter.resume(RequestResult(std::unexpected(std::move(failure)))); },
                 [&failure](FrameStream::Continuation& stream) { stream.finish(std::move(failure)); },
                 [&failure](Waiter<Completion>& waiter) { waiter.resume(Completion(std::unexpected(std::move(failure)))); },
             },
             node.mapped());
}

void MessageRouter::wakeByNextDeadline() {
  const std::optional<RequestTable::Time> next = table_.nextDeadline();
  if (!timer_) {
    if (!next) return;
    // Held weakly: a router nobody uses any more is not kept alive by its timer.
    timer_.emplace(strand(), [router = weak_from_this()] {
      if (auto self = router.lock()) self->expireDue();
    });
  }
  timer_->wakeBy(next);
}

}  // namespace qv::wire
