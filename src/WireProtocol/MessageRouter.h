// The requesting side of one connection: numbers requests, matches every answer to its waiter by
// request id, feeds streams and events, answers pings, and ends requests by deadline or close.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "Concurrency/Actor.h"
#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "Concurrency/TaskHandle.h"
#include "core/Bytes.h"
#include "core/Error.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "WireProtocol/Frame.h"
#include "WireProtocol/LivenessProbing.h"
#include "WireProtocol/MessageType.h"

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

// While the peer has not been heard from, connection-check pings nudge the connection as long as a
// request waits: the first after `delay`, each further one after twice the previous wait.
struct FirstRequestNudge {
  qv::Duration delay{};
  std::int64_t attempts = 0;

  static const FirstRequestNudge standard;

  friend bool operator==(const FirstRequestNudge&, const FirstRequestNudge&) = default;
};
inline const FirstRequestNudge FirstRequestNudge::standard{std::chrono::seconds(1), 2};

class MessageRouter final : public qv::concurrency::Actor,
                            public LivenessProbing,
                            public std::enable_shared_from_this<MessageRouter> {
 public:
  template <class T>
  using Async = qv::concurrency::Async<T>;
  using CancelToken = qv::concurrency::CancelToken;
  using FrameStream = qv::concurrency::AsyncStream<Frame, MessageRouterFailure>;
  using EventStream = qv::concurrency::AsyncStream<Frame>;

  struct StreamSubscription {
    std::uint64_t requestID = 0;
    // Items as they arrive; ends normally at the stream's end or its cancellation, with a failure
    // for an error frame, a failed send or close.
    FrameStream frames;
  };

  static constexpr qv::Duration defaultDeadline = std::chrono::seconds(15);

  // How the nudge waits between its pings: true when the span passed, false when stopped. Empty means
  // the monotonic clock; tests pass waits they end by hand.
  using NudgeSleep = std::function<Async<bool>(qv::Duration, CancelToken)>;

  static std::shared_ptr<MessageRouter> make(const qv::concurrency::Executor& executor, std::shared_ptr<FrameSink> sink,
                                             std::int64_t closedWindowLimit,
                                             std::optional<FirstRequestNudge> nudge = std::nullopt,
                                             NudgeSleep nudgeSleep = {});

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
  Async<std::expected<void, MessageRouterFailure>> send(std::uint64_t streamRequestID, MessageType messageType,
                                                        FrameFlags flags, qv::Bytes payload);
  // A one-way request under a new id; nothing waits for an answer.
  Async<std::expected<void, MessageRouterFailure>> notify(MessageType messageType, FrameFlags flags, qv::Bytes payload);
  // A connection check; completes at the peer's echo. It has no deadline of its own.
  Async<std::expected<void, MessageRouterFailure>> ping(CancelToken token = {});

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

  // Ends a pending request as timed out; its timer calls this.
  void expire(std::uint64_t requestID);

 private:
  using RequestResult = std::expected<Frame, MessageRouterFailure>;
  using PingResult = std::expected<void, MessageRouterFailure>;

  MessageRouter(const qv::concurrency::Executor& executor, std::shared_ptr<FrameSink> sink,
                std::int64_t closedWindowLimit, std::optional<FirstRequestNudge> nudge, NudgeSleep nudgeSleep);

  static Async<StreamSubscription> unwrapSubscription(Async<std::optional<StreamSubscription>> operation);

  // Everything below runs on the strand.
  Async<RequestResult> requestOnStrand(MessageType messageType, FrameFlags flags, qv::Bytes payload,
                                       qv::Duration deadline, CancelToken token);
  Async<StreamSubscription> streamOnStrand(MessageType messageType, FrameFlags flags, qv::Bytes payload);
  Async<PingResult> pingOnStrand(CancelToken token);
  Async<PingResult> sendOnStrand(std::uint64_t requestID, Frame frame);
  Async<void> deliver(Frame frame, std::uint64_t requestID);
  Async<void> cancelRequest(std::uint64_t requestID);
  void receiveOnStrand(Frame frame);
  void expireOnStrand(std::uint64_t requestID);
  void closeOnStrand();
  void rememberClosed(std::uint64_t requestID);
  void startNudgeIfNeeded();
  std::uint64_t takeRequestID() { return nextRequestID_++; }
  // Sends a frame whose failure matters to nobody: ping replies, cancellations.
  void sendDetached(Frame frame);
  // Runs cancelRequest as a task of its own, holding the router only weakly.
  void cancelDetached(std::uint64_t requestID);

  const std::shared_ptr<FrameSink> sink_;
  const std::int64_t closedWindowLimit_;
  const std::optional<FirstRequestNudge> nudge_;
  const NudgeSleep nudgeSleep_;

  std::uint64_t nextRequestID_ = 1;
  std::unordered_map<std::uint64_t, qv::concurrency::Waiter<RequestResult>> pendingRequests_;
  std::unordered_map<std::uint64_t, FrameStream::Continuation> activeStreams_;
  std::unordered_map<std::uint64_t, qv::concurrency::Waiter<PingResult>> pendingPings_;
  std::unordered_set<std::uint64_t> closedRequests_;
  std::deque<std::uint64_t> closedOrder_;
  bool isClosed_ = false;
  std::optional<EventStream::Continuation> eventContinuation_;
  bool hasHeardPeer_ = false;
  std::optional<qv::concurrency::TaskHandle> nudgeTask_;
};

}  // namespace qv::wire
