// The router's bookkeeping on its own: what frames settle, deadlines, nudges, cancellation and close,
// driven step by step with made-up times.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "WireProtocol/RequestTable.h"

namespace qv::wire {
namespace {

using namespace std::chrono_literals;
using Time = RequestTable::Time;

const Time start{};
Time at(qv::Duration since) { return RequestTable::later(start, since); }

Frame frame(MessageKind kind, std::uint64_t requestID, MessageType type = MessageType::readFile,
            qv::Bytes payload = {}, FrameFlags flags = FrameFlags()) {
  return Frame::make(kind, flags, requestID, type, std::move(payload));
}

// Request 1 waits until 15 s, stream 2 is open and ping 3 waits for its echo.
RequestTable tableWithOneOfEach() {
  RequestTable table(64);
  EXPECT_TRUE(table.open(table.takeRequestID(), at(15s), start));
  EXPECT_TRUE(table.openStream(table.takeRequestID()));
  EXPECT_TRUE(table.openPing(table.takeRequestID()));
  return table;
}

TEST(RequestTable, EachInboundFrameSettlesWhatWaitsForItsId) {
  struct Case {
    std::string name;
    Frame inbound;
    Delivery expected;
    std::int64_t pendingAfter;
    std::int64_t streamsAfter;
    std::int64_t closedAfter;
  };
  const qv::Bytes body = qv::Bytes::fromText("{\"code\":\"X\"}");
  const std::vector<Case> cases{
      {"a response ends the request", frame(MessageKind::response, 1, MessageType::readFile, body),
       DeliveryCase::answered{1, frame(MessageKind::response, 1, MessageType::readFile, body)}, 0, 1, 1},
      {"an error frame refuses the request with its type and payload",
       frame(MessageKind::error, 1, MessageType{0x0301}, body), DeliveryCase::refused{1, MessageType{0x0301}, body}, 0,
       1, 1},
      {"a stream item leaves a single request waiting", frame(MessageKind::streamItem, 1), DeliveryCase::dropped{}, 1,
       1, 0},
      {"so does a stream end", frame(MessageKind::streamEnd, 1), DeliveryCase::dropped{}, 1, 1, 0},
      {"and a request or a cancel", frame(MessageKind::cancel, 1), DeliveryCase::dropped{}, 1, 1, 0},
      {"a stream item feeds the stream", frame(MessageKind::streamItem, 2, MessageType::directoryChanged, qv::Bytes{1}),
       DeliveryCase::streamItem{2, frame(MessageKind::streamItem, 2, MessageType::directoryChanged, qv::Bytes{1})}, 1,
       1, 0},
      {"a stream end ends it", frame(MessageKind::streamEnd, 2), DeliveryCase::streamEnded{2}, 1, 0, 1},
      {"an error frame refuses the stream", frame(MessageKind::error, 2, MessageType::readProcessLogs, qv::Bytes{9}),
       DeliveryCase::refused{2, MessageType::readProcessLogs, qv::Bytes{9}}, 1, 0, 1},
      {"a response does nothing for a stream", frame(MessageKind::response, 2), DeliveryCase::dropped{}, 1, 1, 0},
      {"our ping's echo", frame(MessageKind::ping, 3, MessageType::connectionCheck, {}, FrameFlags::reply),
       DeliveryCase::pingAnswered{3}, 1, 1, 0},
      {"an echo nothing waits for", frame(MessageKind::ping, 9, MessageType::connectionCheck, {}, FrameFlags::reply),
       DeliveryCase::dropped{}, 1, 1, 0},
      {"the peer's ping is echoed as a connection check with only the reply flag",
       frame(MessageKind::ping, 77, MessageType::terminalInput, qv::Bytes{5, 6}, FrameFlags::binary),
       DeliveryCase::pingReply{frame(MessageKind::ping, 77, MessageType::connectionCheck, qv::Bytes{5, 6},
                                     FrameFlags::reply)},
       1, 1, 0},
      {"an event, whatever its id", frame(MessageKind::event, 1, MessageType::workspacesChanged, qv::Bytes{2}),
       DeliveryCase::event{frame(MessageKind::event, 1, MessageType::workspacesChanged, qv::Bytes{2})}, 1, 1, 0},
      {"an id never used", frame(MessageKind::response, 42), DeliveryCase::dropped{}, 1, 1, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RequestTable table = tableWithOneOfEach();
    EXPECT_FALSE(table.hasHeardPeer());
    EXPECT_EQ(table.onFrame(test.inbound), test.expected);
    EXPECT_TRUE(table.hasHeardPeer());
    EXPECT_EQ(table.pendingRequestCount(), test.pendingAfter);
    EXPECT_EQ(table.activeStreamCount(), test.streamsAfter);
    EXPECT_EQ(table.closedRequestCount(), test.closedAfter);
  }
}

TEST(RequestTable, DeadlinesEndRequestsInTimeOrderAndLateAnswersAreDropped) {
  RequestTable table(64);
  EXPECT_EQ(table.nextDeadline(), std::nullopt);
  for (const qv::Duration deadline : {30ms, 10ms, 20ms}) table.open(table.takeRequestID(), at(deadline), start);
  EXPECT_EQ(table.nextDeadline(), at(10ms));

  EXPECT_EQ(table.expireUntil(at(9ms)), Expiry{});
  EXPECT_EQ(table.expireUntil(at(15ms)), (Expiry{{2}, {}}));
  EXPECT_EQ(table.nextDeadline(), at(20ms));
  // A deadline that has just been reached counts as passed.
  EXPECT_EQ(table.expireUntil(at(30ms)), (Expiry{{3, 1}, {}}));
  EXPECT_EQ(table.nextDeadline(), std::nullopt);
  EXPECT_EQ(table.closedRequestCount(), 3);

  EXPECT_EQ(table.onFrame(frame(MessageKind::response, 2)), Delivery(DeliveryCase::dropped{}));
  EXPECT_EQ(table.pendingRequestCount(), 0);
  // An answered request leaves the deadline order too.
  table.open(table.takeRequestID(), at(50ms), at(30ms));
  table.onFrame(frame(MessageKind::response, 4));
  EXPECT_EQ(table.nextDeadline(), std::nullopt);
  // A deadline too far away to be written down is held at the end of time.
  EXPECT_EQ(RequestTable::later(at(1s), qv::Duration::max()), Time::max());
}

// Steps time from one deadline to the next until `until`, and writes down what each step gave.
struct Step {
  Time when;
  Expiry expiry;
  friend bool operator==(const Step&, const Step&) = default;
};
std::vector<Step> runUntil(RequestTable& table, Time until) {
  std::vector<Step> steps;
  while (auto next = table.nextDeadline()) {
    if (*next > until) break;
    steps.push_back({*next, table.expireUntil(*next)});
  }
  return steps;
}

TEST(RequestTable, TheFirstRequestNudgesASilentPeerAtMostOnceInTheTablesLife) {
  struct Case {
    std::string name;
    std::optional<FirstRequestNudge> nudge;
    qv::Duration deadline;
    // When something is heard from the peer, if it is.
    std::optional<qv::Duration> heardAt;
    std::vector<Step> expected;
  };
  const std::vector<Case> cases{
      {"the standard nudge pings after 1 and 3 seconds",
       FirstRequestNudge::standard,
       15s,
       std::nullopt,
       {{at(1s), {{}, {2}}}, {at(3s), {{}, {3}}}, {at(15s), {{1}, {}}}}},
      {"each wait is twice the one before, and none follows the last attempt",
       FirstRequestNudge{1s, 3},
       1h,
       std::nullopt,
       {{at(1s), {{}, {2}}}, {at(3s), {{}, {3}}}, {at(7s), {{}, {4}}}, {at(1h), {{1}, {}}}}},
      {"no setting, no nudge", std::nullopt, 15s, std::nullopt, {{at(15s), {{1}, {}}}}},
      {"zero attempts send nothing", FirstRequestNudge{1s, 0}, 15s, std::nullopt, {{at(15s), {{1}, {}}}}},
      {"a peer heard before the first nudge gets none", FirstRequestNudge::standard, 15s, 500ms,
       {{at(15s), {{1}, {}}}}},
      {"a peer heard between nudges gets no second", FirstRequestNudge::standard, 15s, 2s,
       {{at(1s), {{}, {2}}}, {at(15s), {{1}, {}}}}},
      {"a request that ended first leaves nothing to nudge for", FirstRequestNudge::standard, 500ms, std::nullopt,
       {{at(500ms), {{1}, {}}}, {at(1s), {}}}},
      {"a deadline at the nudge's own time comes first", FirstRequestNudge::standard, 1s, std::nullopt,
       {{at(1s), {{1}, {}}}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    RequestTable table(64, test.nudge);
    table.open(table.takeRequestID(), at(test.deadline), start);
    std::vector<Step> steps;
    if (test.heardAt) {
      steps = runUntil(table, at(*test.heardAt));
      table.onFrame(frame(MessageKind::event, 0, MessageType::workspacesChanged));
    }
    for (Step& step : runUntil(table, Time::max())) steps.push_back(std::move(step));
    EXPECT_EQ(steps, test.expected);
  }

  // Once over, a nudge never starts again, not even for a later request.
  RequestTable table(64, FirstRequestNudge::standard);
  table.open(table.takeRequestID(), at(500ms), start);
  runUntil(table, at(1s));
  table.open(table.takeRequestID(), at(15s), at(2s));
  EXPECT_EQ(runUntil(table, Time::max()), (std::vector<Step>{{at(15s), {{2}, {}}}}));
}

TEST(RequestTable, CancellationAndFailedSendsEndWhatWaitsButOnlyCancellationIsRemembered) {
  RequestTable table = tableWithOneOfEach();
  EXPECT_TRUE(table.cancel(1));
  EXPECT_FALSE(table.cancel(1));
  EXPECT_TRUE(table.cancel(2));
  EXPECT_FALSE(table.cancel(3));  // a ping is withdrawn, never cancelled
  EXPECT_FALSE(table.cancel(42));
  EXPECT_EQ(table.closedRequestCount(), 2);
  EXPECT_EQ(table.nextDeadline(), std::nullopt);
  EXPECT_TRUE(table.withdrawPing(3));
  EXPECT_FALSE(table.withdrawPing(3));
  EXPECT_EQ(table.pendingPingCount(), 0);

  RequestTable failing = tableWithOneOfEach();
  for (std::uint64_t id : {1, 2, 3}) EXPECT_TRUE(failing.failSend(id));
  EXPECT_FALSE(failing.failSend(1));
  EXPECT_FALSE(failing.isWaiting(1));
  EXPECT_FALSE(failing.isWaiting(2));
  EXPECT_EQ(failing.closedRequestCount(), 0);
  EXPECT_EQ(failing.nextDeadline(), std::nullopt);
}

TEST(RequestTable, CloseForgetsWhatWaitsOnceAndRefusesNewWaitersButStillEchoesPings) {
  RequestTable table(64, FirstRequestNudge::standard);
  table.open(table.takeRequestID(), at(15s), start);
  table.onFrame(frame(MessageKind::response, 1));
  table.open(table.takeRequestID(), at(15s), start);
  table.openStream(table.takeRequestID());

  EXPECT_TRUE(table.close());
  EXPECT_FALSE(table.close());
  EXPECT_EQ(table.pendingRequestCount(), 0);
  EXPECT_EQ(table.activeStreamCount(), 0);
  EXPECT_EQ(table.closedRequestCount(), 1);  // close() itself remembers nothing
  EXPECT_EQ(table.nextDeadline(), std::nullopt);
  EXPECT_FALSE(table.open(4, at(15s), start));
  EXPECT_FALSE(table.openStream(5));
  EXPECT_FALSE(table.openPing(6));
  EXPECT_TRUE(std::holds_alternative<DeliveryCase::pingReply>(table.onFrame(frame(MessageKind::ping, 7))));
}

TEST(RequestTable, TheClosedWindowKeepsTheNewestIds) {
  for (const std::int64_t limit : {0, 2}) {
    SCOPED_TRACE(limit);
    RequestTable table(limit);
    for (std::uint64_t id = 1; id <= 3; ++id) {
      table.open(table.takeRequestID(), at(15s), start);
      table.onFrame(frame(MessageKind::response, id));
    }
    table.cancel(3);  // already remembered: not counted twice
    EXPECT_EQ(table.closedRequestCount(), limit);
  }
}

}  // namespace
}  // namespace qv::wire
