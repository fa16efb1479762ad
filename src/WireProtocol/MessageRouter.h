// The requesting side of one connection: numbers requests, matches every answer to its waiter by
// request id, feeds streams and events, answers pings, and ends requests by deadline or close.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>

#include "Concurrency/Actor.h"
#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/DeadlineTimer.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "WireProtocol/Frame.h"
#include "WireProtocol/LivenessProbing.h"
#include "WireProtocol/MessageType.h"
#include "WireProtocol/RequestTable.h"

namespace qv::wire {

namespace MessageRouterFailureCase {
// The router is closed, or was closed while the caller waited.
QV_UNIT_CASE(closed)
// The caller's wait was cancelled, or a follow-up found its stream no longer open.
QV_UNIT_CASE(cancelled)
// The peer answered with an error frame.
struct remote {
  MessageType messageType;
  qv::Bytes payload;
  friend bool operator==(const remote&, const remote&) = default;
};
// The request's deadline passed before its answer.
QV_UNIT_CASE(timedOut)
// The frame sink could not take the frame; the router never retries.
struct sinkFailed {
  qv::ErrorInfo error;
  friend bool operator==(const sinkFailed& a, const sinkFailed& b) {
    return a.error.typeName == b.error.typeName && a.error.domain == b.error.domain && a.error.code == b.error.code &&
           a.error.underlying == b.error.underlying;
  }
};
}  // namespace MessageRouterFailureCase

using MessageRouterFailure =
    std::variant<MessageRouterFailureCase::closed, MessageRouterFailureCase::cancelled, MessageRouterFailureCase::remote,
                 MessageRouterFailureCase::timedOut, MessageRouterFailureCase::sinkFailed>;

qv::ErrorInfo errorInfo(const MessageRouterFailure& failure);

// Where the router's outbound frames go. Completes once the frame was handed on.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual qv::concurrency::Async<std::expected<void, qv::ErrorInfo>> send(Frame frame) = 0;
};

// The actor around a RequestTable: it parks the callers the table keeps ids of, hands frames to the
// sink, and owns one timer set for the table's next deadline.
class MessageRouter final : public qv::concurrency::Actor,
                            public LivenessProbing,
                            public std::enable_shared_from_this<MessageRouter> {
 public:
  template <class T>
  using Async = qv::concurrency::Async<T>;
  using CancelToken = qv::concurrency::CancelToken;
  using FrameStream = qv::concurrency::AsyncStream<Frame, MessageRouterFailure>;
  using EventStream = qv::concurrency::AsyncStream<Frame>;
  // A frame went out (or, for a ping, came back) or why not.
  using Completion = std::expected<void, MessageRouterFailure>;

  struct StreamSubscription {
    std::uint64_t requestID = 0;
    // Items as they arrive; ends normally at the stream's end or its cancellation, with a failure
    // for an error frame, a failed send or close.
    FrameStream frames;
  };

  static constexpr qv::Duration defaultDeadline = std::chrono::seconds(15);

  static std::shared_ptr<MessageRouter> make(const qv::concurrency::Executor& executor, std::shared_ptr<FrameSink> sink,
                                             std::int64_t closedWindowLimit,
                                             std::optional<FirstRequestNudge> nudge = std::nullopt);

  MessageRouter(qv::concurrency::Badge<MessageRouter>, const qv::concurrency::Executor& executor,
                std::shared_ptr<FrameSink> sink, std::int64_t closedWindowLimit,
                std::optional<FirstRequestNudge> nudge);

  // Sends a request and waits for its response frame. A stop request on `token` cancels it and tells
  // the peer.
  Async<std::expected<Frame, MessageRouterFailure>> request(MessageType messageType, FrameFlags flags, qv::Bytes payload,
                                                            qv::Duration deadline = defaultDeadline,
                                                            CancelToken token = {});
  // Opens a stream request once its frame went to the sink (or failed to). Dropping the subscription's
  // stream cancels the request.
  Async<StreamSubscription> stream(MessageType messageType, FrameFlags flags, qv::Bytes payload);
  // Cancels an open stream: it ends normally and the peer is told once.
  Async<void> cancel(std::uint64_t streamRequestID);
  // A further request frame on an open stream, under the stream's id.
  Async<Completion> send(std::uint64_t streamRequestID, MessageType messageType, FrameFlags flags, qv::Bytes payload);
  // A one-way request under a new id; nothing waits for an answer.
  Async<Completion> notify(MessageType messageType, FrameFlags flags, qv::Bytes payload);
  // A connection check; completes at the peer's echo. It has no deadline of its own.
  Async<Completion> ping(CancelToken token = {});

  Async<std::expected<void, qv::ErrorInfo>> probeLiveness(CancelToken token) override;

  // Hands one inbound frame to the router, in arrival order. Never suspends.
  void receive(Frame frame);
  // Event frames received from now on; a later call replaces this stream, which then ends.
  EventStream events();
  // Fails everything that still waits with `closed`; final. Inbound pings are still answered.
  void close();

  Async<std::int64_t> pendingRequestCount();
  Async<std::int64_t> activeStreamCount();
  Async<std::int64_t> closedRequestCount();

 private:
  using RequestResult = std::expected<Frame, MessageRouterFailure>;
  // Whoever waits under an id: a request's caller, a stream's producer or a ping's caller.
  using Parked = std::variant<qv::concurrency::Waiter<RequestResult>, FrameStream::Continuation,
                              qv::concurrency::Waiter<Completion>>;

  // Everything below runs on the strand.
  Async<RequestResult> requestOnStrand(MessageType messageType, FrameFlags flags, qv::Bytes payload,
                                       qv::Duration deadline, CancelToken token);
  Async<StreamSubscription> streamOnStrand(MessageType messageType, FrameFlags flags, qv::Bytes payload);
  Async<Completion> sendOnStream(std::uint64_t streamRequestID, MessageType messageType, FrameFlags flags,
                                 qv::Bytes payload);
  Async<Completion> notifyOnStrand(MessageType messageType, FrameFlags flags, qv::Bytes payload);
  Async<Completion> pingOnStrand(CancelToken token);
  Async<std::expected<void, qv::ErrorInfo>> probeOnStrand(CancelToken token);
  Async<Completion> sendFrame(Frame frame);
  Async<void> deliver(Frame frame, std::uint64_t requestID);
  Async<void> cancelRequest(std::uint64_t requestID);
  void receiveOnStrand(Frame frame);
  void openEvents(EventStream::Continuation continuation);
  void closeOnStrand();
  void withdrawPing(std::uint64_t requestID);
  void expireDue();
  std::int64_t pendingRequests() const { return table_.pendingRequestCount(); }
  std::int64_t activeStreams() const { return table_.activeStreamCount(); }
  std::int64_t closedRequests() const { return table_.closedRequestCount(); }

  // Hands `failure` to whoever waits under `requestID`; a stream ends with it.
  void fail(std::uint64_t requestID, MessageRouterFailure failure);
  // Sets the timer for the table's next deadline.
  void wakeByNextDeadline();
  // Sends a frame whose failure matters to nobody: ping replies, nudges.
  void sendDetached(Frame frame);
  // Runs cancelRequest as a task of its own, holding the router only weakly.
  void cancelDetached(std::uint64_t requestID);

  const std::shared_ptr<FrameSink> sink_;
  RequestTable table_;
  std::unordered_map<std::uint64_t, Parked> parked_;
  std::optional<EventStream::Continuation> eventContinuation_;
  // Made at the first deadline, when the router can hand it a weak reference to itself.
  std::optional<qv::concurrency::DeadlineTimer> timer_;
};

}  // namespace qv::wire
