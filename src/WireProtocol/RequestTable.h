// The bookkeeping of the requesting side of one connection, without I/O or timers of its own: which ids
// wait for what, until when, what an inbound frame settles, and when the first-request nudge is due.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/Bytes.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "WireProtocol/Frame.h"
#include "WireProtocol/MessageType.h"

namespace qv::wire {

// While the peer has not been heard from, connection-check pings nudge the connection as long as a
// request waits: the first after `delay`, each further one after twice the previous wait.
struct FirstRequestNudge {
  qv::Duration delay{};
  std::int64_t attempts = 0;

  static const FirstRequestNudge standard;

  friend bool operator==(const FirstRequestNudge&, const FirstRequestNudge&) = default;
};
inline const FirstRequestNudge FirstRequestNudge::standard{std::chrono::seconds(1), 2};

// What one inbound frame settles. The table has already forgotten a request or stream that ends here.
namespace DeliveryCase {
// Nothing waits for the frame: unknown, closed and late ids, and kinds that do not fit what waits.
QV_UNIT_CASE(dropped)
// The peer's ping, to be answered with `reply`.
struct pingReply {
  Frame reply;
  friend bool operator==(const pingReply&, const pingReply&) = default;
};
// The echo of our ping `requestID`.
struct pingAnswered {
  std::uint64_t requestID = 0;
  friend bool operator==(const pingAnswered&, const pingAnswered&) = default;
};
// An event frame, for the event stream if there is one.
struct event {
  Frame frame;
  friend bool operator==(const event&, const event&) = default;
};
// The response that ends request `requestID`.
struct answered {
  std::uint64_t requestID = 0;
  Frame frame;
  friend bool operator==(const answered&, const answered&) = default;
};
// The peer's error frame, which ends request or stream `requestID`.
struct refused {
  std::uint64_t requestID = 0;
  MessageType messageType;
  qv::Bytes payload;
  friend bool operator==(const refused&, const refused&) = default;
};
// One item of open stream `requestID`; the stream stays open.
struct streamItem {
  std::uint64_t requestID = 0;
  Frame frame;
  friend bool operator==(const streamItem&, const streamItem&) = default;
};
// The normal end of stream `requestID`.
struct streamEnded {
  std::uint64_t requestID = 0;
  friend bool operator==(const streamEnded&, const streamEnded&) = default;
};
}  // namespace DeliveryCase

using Delivery = std::variant<DeliveryCase::dropped, DeliveryCase::pingReply, DeliveryCase::pingAnswered,
                              DeliveryCase::event, DeliveryCase::answered, DeliveryCase::refused,
                              DeliveryCase::streamItem, DeliveryCase::streamEnded>;

// What the passing of time did, in the order it happened.
struct Expiry {
  // Requests whose deadline passed; each is remembered as closed.
  std::vector<std::uint64_t> timedOut;
  // Ids of the nudge pings now due; nothing waits for their replies.
  std::vector<std::uint64_t> nudgePings;

  friend bool operator==(const Expiry&, const Expiry&) = default;
};

// Requests wait from open() until exactly one of answer, error frame, deadline, cancel(), failSend() or
// close(); streams likewise without a deadline; pings until their echo, withdrawPing(), failSend() or
// close(). Ids of requests and streams that ended by the peer's answer, a deadline or a cancellation are
// remembered, the newest `closedWindowLimit` of them. Times are on the monotonic clock.
class RequestTable {
 public:
  using Time = std::chrono::steady_clock::time_point;

  explicit RequestTable(std::int64_t closedWindowLimit, std::optional<FirstRequestNudge> nudge = std::nullopt);

  // `time` moved on by `span`, held at the end of the clock's range instead of overflowing.
  static Time later(Time time, qv::Duration span);

  // The id of the next request, stream, one-way request or ping: 1 first, each id given out once.
  std::uint64_t takeRequestID() { return nextRequestID_++; }

  // Each registers `requestID`; false (and nothing registered) once the table is closed. A request also
  // starts the first-request nudge at `now` unless the peer was heard or a nudge was started before.
  bool open(std::uint64_t requestID, Time deadline, Time now);
  bool openStream(std::uint64_t requestID);
  bool openPing(std::uint64_t requestID);

  // Settles one inbound frame. The first frame of any kind marks the peer as heard and ends the nudge.
  Delivery onFrame(Frame frame);

  // Ends the requests whose deadline is at or before `now` and gives the nudge pings due by then, in
  // time order; a deadline comes before a nudge due at the same time.
  Expiry expireUntil(Time now);
  // When expireUntil() next has something to do; none while nothing has a deadline.
  std::optional<Time> nextDeadline() const;

  // The caller gave up on request or stream `requestID`: true when it was waiting (it is remembered as
  // closed and the peer is to be told).
  bool cancel(std::uint64_t requestID);
  // The caller gave up on ping `requestID`: true when it was waiting. It is not remembered.
  bool withdrawPing(std::uint64_t requestID);
  // The frame that started `requestID` could not be sent: true when something waited for it. It is
  // not remembered.
  bool failSend(std::uint64_t requestID);
  // Closes for good and forgets everything that waits (but not the closed ids); true the first time.
  bool close();

  bool isClosed() const { return isClosed_; }
  bool hasHeardPeer() const { return hasHeardPeer_; }
  // True while request or stream `requestID` waits.
  bool isWaiting(std::uint64_t requestID) const;
  bool isStreamOpen(std::uint64_t requestID) const { return streams_.contains(requestID); }

  std::int64_t pendingRequestCount() const { return static_cast<std::int64_t>(requests_.size()); }
  std::int64_t activeStreamCount() const { return static_cast<std::int64_t>(streams_.size()); }
  std::int64_t pendingPingCount() const { return static_cast<std::int64_t>(pings_.size()); }
  std::int64_t closedRequestCount() const { return static_cast<std::int64_t>(closedRequests_.size()); }

 private:
  // The nudge between its start and its end.
  struct NudgeRun {
    Time due;
    qv::Duration wait;
    std::int64_t attemptsLeft = 0;
  };

  bool endRequest(std::uint64_t requestID);
  void rememberClosed(std::uint64_t requestID);
  void startNudgeIfNeeded(Time now);

  const std::int64_t closedWindowLimit_;
  const std::optional<FirstRequestNudge> nudge_;

  std::uint64_t nextRequestID_ = 1;
  std::unordered_map<std::uint64_t, Time> requests_;
  std::set<std::pair<Time, std::uint64_t>> deadlines_;  // the same requests, earliest deadline first
  std::unordered_set<std::uint64_t> streams_;
  std::unordered_set<std::uint64_t> pings_;
  std::unordered_set<std::uint64_t> closedRequests_;
  std::deque<std::uint64_t> closedOrder_;
  bool isClosed_ = false;
  bool hasHeardPeer_ = false;
  // A router nudges at most once in its life.
  bool nudgeStarted_ = false;
  std::optional<NudgeRun> nudgeRun_;
};

}  // namespace qv::wire
