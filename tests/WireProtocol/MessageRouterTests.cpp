// The message router against a scripted peer and against a second router, over in-memory sinks.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>

#include <functional>
#include <memory>
#include <vector>

#include "support/Harness.h"
#include "WireProtocol/MessageRouter.h"

namespace qv::wire {
namespace {

using namespace std::chrono_literals;
using qv::concurrency::Async;
using qv::concurrency::testing::drain;
using qv::concurrency::testing::runToEnd;
using qv::concurrency::testing::start;
namespace Failure = MessageRouterFailureCase;
using RequestResult = std::expected<Frame, MessageRouterFailure>;
using Outcome = std::expected<void, MessageRouterFailure>;
using NextFrame = MessageRouter::FrameStream::NextResult;

// Records every frame handed to it; can fail, and can pass frames on to a peer.
class MemorySink final : public FrameSink {
 public:
  Async<std::expected<void, qv::ErrorInfo>> send(Frame frame) override {
    if (failing) co_return std::unexpected(qv::ErrorInfo{"LinkClosed", "transport", 1, std::nullopt});
    frames.push_back(frame);
    if (forward) forward(std::move(frame));
    co_return std::expected<void, qv::ErrorInfo>();
  }

  std::vector<Frame> ofKind(MessageKind kind) const {
    std::vector<Frame> matching;
    for (const Frame& frame : frames)
      if (frame.header.kind == kind) matching.push_back(frame);
    return matching;
  }

  std::vector<Frame> frames;
  bool failing = false;
  std::function<void(Frame)> forward;
};

Frame answer(MessageKind kind, std::uint64_t requestID, MessageType type, qv::Bytes payload = {}) {
  return Frame::make(kind, FrameFlags(), requestID, type, std::move(payload));
}

class MessageRouterTests : public ::testing::Test {
 protected:
  std::shared_ptr<MessageRouter> makeRouter(std::int64_t closedWindowLimit = 64,
                                            std::optional<FirstRequestNudge> nudge = std::nullopt) {
    return MessageRouter::make(context.get_executor(), sink, closedWindowLimit, nudge);
  }
  std::int64_t count(Async<std::int64_t> operation) { return runToEnd(context, std::move(operation)); }

  asio::io_context context;
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
};

TEST_F(MessageRouterTests, RequestsAreAnsweredByIdAndEveryStartTakesAnId) {
  auto router = makeRouter();
  // A second router as the peer: it answers our pings; our request frames it simply drops.
  auto peerSink = std::make_shared<MemorySink>();
  auto peer = MessageRouter::make(context.get_executor(), peerSink, 64);
  // Weak links: a router owns its sink, so a sink holding its peer strongly would make a cycle.
  sink->forward = [weakPeer = std::weak_ptr(peer)](Frame frame) { weakPeer.lock()->receive(std::move(frame)); };
  peerSink->forward = [weakRouter = std::weak_ptr(router)](Frame frame) { weakRouter.lock()->receive(std::move(frame)); };

  auto first = start(context, router->request(MessageType::listWorkspaces, FrameFlags(), qv::Bytes{1}));
  drain(context);
  ASSERT_EQ(sink->frames.size(), 1u);
  EXPECT_EQ(sink->frames[0], answer(MessageKind::request, 1, MessageType::listWorkspaces, qv::Bytes{1}));
  router->receive(answer(MessageKind::response, 1, MessageType::listWorkspaces, qv::Bytes{7}));
  drain(context);
  ASSERT_TRUE(first->done());
  EXPECT_EQ(first->value(), RequestResult(answer(MessageKind::response, 1, MessageType::listWorkspaces, qv::Bytes{7})));

  EXPECT_TRUE(runToEnd(context, router->ping()).has_value());
  EXPECT_EQ(sink->frames.back(), answer(MessageKind::ping, 2, MessageType::connectionCheck));
  EXPECT_EQ(peerSink->frames.back().header.flags, FrameFlags::reply);

  auto third = start(context, router->request(MessageType::gitStatus, FrameFlags(), qv::Bytes()));
  drain(context);
  EXPECT_EQ(sink->frames.back().header.requestID, 3u);
  router->close();
  drain(context);
  EXPECT_EQ(third->value(), RequestResult(std::unexpected(Failure::closed{})));
  EXPECT_EQ(count(router->closedRequestCount()), 1);  // close() remembers nothing
}

TEST_F(MessageRouterTests, AnErrorFrameFailsTheRequestWithItsTypeAndPayload) {
  auto router = makeRouter();
  auto pending = start(context, router->request(MessageType::readFile, FrameFlags(), qv::Bytes()));
  drain(context);
  router->receive(answer(MessageKind::error, 1, MessageType{0x0301}, qv::Bytes::fromText("{\"code\":\"X\"}")));
  drain(context);
  EXPECT_EQ(pending->value(), RequestResult(std::unexpected(
                                  Failure::remote{MessageType::readFile, qv::Bytes::fromText("{\"code\":\"X\"}")})));
  EXPECT_EQ(count(router->closedRequestCount()), 1);
}

TEST_F(MessageRouterTests, OnlyAResponseOrErrorEndsASingleRequest) {
  auto router = makeRouter();
  auto pending = start(context, router->request(MessageType::readFile, FrameFlags(), qv::Bytes()));
  drain(context);
  for (MessageKind kind : {MessageKind::request, MessageKind::streamItem, MessageKind::streamEnd, MessageKind::cancel})
    router->receive(answer(kind, 1, MessageType::readFile));
  drain(context);
  EXPECT_FALSE(pending->done());
  EXPECT_EQ(count(router->pendingRequestCount()), 1);
  router->receive(answer(MessageKind::response, 1, MessageType::readFile));
  drain(context);
  EXPECT_TRUE(pending->done());
}

TEST_F(MessageRouterTests, ADeadlineEndsTheRequestAndItsLateAnswerIsDropped) {
  auto router = makeRouter();
  const RequestResult result = runToEnd(context, router->request(MessageType::gitSync, FrameFlags(), qv::Bytes(), 20ms));
  EXPECT_EQ(result, RequestResult(std::unexpected(Failure::timedOut{})));
  EXPECT_EQ(sink->ofKind(MessageKind::cancel).size(), 0u);  // the peer is not told of a time-out
  router->receive(answer(MessageKind::response, 1, MessageType::gitSync));
  EXPECT_EQ(count(router->pendingRequestCount()), 0);
  EXPECT_EQ(count(router->closedRequestCount()), 1);
}

TEST_F(MessageRouterTests, ACancelledRequestTellsThePeer) {
  auto router = makeRouter();
  qv::concurrency::CancelSource cancelSource;
  auto pending = start(context, router->request(MessageType::search, FrameFlags(), qv::Bytes(),
                                                MessageRouter::defaultDeadline, cancelSource.get_token()));
  drain(context);
  cancelSource.request_stop();
  drain(context);
  EXPECT_EQ(pending->value(), RequestResult(std::unexpected(Failure::cancelled{})));
  EXPECT_EQ(sink->ofKind(MessageKind::cancel), (std::vector<Frame>{answer(MessageKind::cancel, 1, MessageType{0})}));
  EXPECT_EQ(count(router->closedRequestCount()), 1);
}

TEST_F(MessageRouterTests, ACancelledPingIsWithdrawnSilently) {
  auto router = makeRouter();
  qv::concurrency::CancelSource cancelSource;
  auto pending = start(context, router->ping(cancelSource.get_token()));
  drain(context);
  cancelSource.request_stop();
  drain(context);
  EXPECT_EQ(pending->value(), Outcome(std::unexpected(Failure::cancelled{})));
  EXPECT_EQ(sink->frames.size(), 1u);  // the ping itself, and no cancellation
  EXPECT_EQ(count(router->closedRequestCount()), 0);
}

TEST_F(MessageRouterTests, StreamsCarryItemsUntilTheirEndOrError) {
  auto router = makeRouter();
  auto scenario = [&]() -> Async<void> {
    MessageRouter::StreamSubscription files = co_await router->stream(MessageType::watchDirectory, FrameFlags(), qv::Bytes());
    MessageRouter::StreamSubscription logs = co_await router->stream(MessageType::readProcessLogs, FrameFlags::binary, qv::Bytes());
    EXPECT_EQ(files.requestID, 1u);
    EXPECT_EQ(logs.requestID, 2u);
    const std::int64_t open = co_await router->activeStreamCount();
    EXPECT_EQ(open, 2);

    router->receive(answer(MessageKind::streamItem, 1, MessageType::directoryChanged, qv::Bytes{1}));
    router->receive(answer(MessageKind::response, 1, MessageType::directoryChanged));  // not for a stream
    router->receive(answer(MessageKind::streamItem, 1, MessageType::directoryChanged, qv::Bytes{2}));
    router->receive(answer(MessageKind::streamEnd, 1, MessageType::watchDirectory));
    router->receive(answer(MessageKind::error, 2, MessageType::readProcessLogs, qv::Bytes{9}));

    auto item = co_await files.frames.next();
    EXPECT_EQ(item, NextFrame(std::optional<Frame>(answer(MessageKind::streamItem, 1, MessageType::directoryChanged, qv::Bytes{1}))));
    item = co_await files.frames.next();
    EXPECT_EQ(item.value().value().payload, qv::Bytes{2});
    item = co_await files.frames.next();
    EXPECT_EQ(item, NextFrame(std::optional<Frame>()));
    auto failed = co_await logs.frames.next();
    EXPECT_EQ(failed, NextFrame(std::unexpected(Failure::remote{MessageType::readProcessLogs, qv::Bytes{9}})));
    const std::int64_t stillOpen = co_await router->activeStreamCount();
    const std::int64_t closed = co_await router->closedRequestCount();
    EXPECT_EQ(stillOpen, 0);
    EXPECT_EQ(closed, 2);
  };
  runToEnd(context, scenario());
}

TEST_F(MessageRouterTests, CancellingAStreamEndsItAndTellsThePeerOnce) {
  auto router = makeRouter();
  auto scenario = [&]() -> Async<void> {
    MessageRouter::StreamSubscription subscription =
        co_await router->stream(MessageType::subscribeTerminalState, FrameFlags(), qv::Bytes());
    // g++ 12 miscompiles a braced list inside a co_await expression: build the payload first.
    qv::Bytes size{3};
    auto followUp = co_await router->send(subscription.requestID, MessageType::resizeTerminal, FrameFlags(), size);
    EXPECT_TRUE(followUp.has_value());
    EXPECT_EQ(sink->frames.back(), answer(MessageKind::request, 1, MessageType::resizeTerminal, qv::Bytes{3}));

    co_await router->cancel(subscription.requestID);
    auto end = co_await subscription.frames.next();
    EXPECT_EQ(end, NextFrame(std::optional<Frame>()));
    co_await router->cancel(subscription.requestID);
    EXPECT_EQ(sink->ofKind(MessageKind::cancel), (std::vector<Frame>{answer(MessageKind::cancel, 1, MessageType{0})}));

    auto late = co_await router->send(subscription.requestID, MessageType::resizeTerminal, FrameFlags(), qv::Bytes());
    EXPECT_EQ(late, Outcome(std::unexpected(Failure::cancelled{})));
  };
  runToEnd(context, scenario());
}

TEST_F(MessageRouterTests, DroppingAStreamCancelsItsRequest) {
  auto router = makeRouter();
  auto scenario = [&]() -> Async<void> {
    auto subscription = co_await router->stream(MessageType::subscribeNotifications, FrameFlags(), qv::Bytes());
    { auto dropped = std::move(subscription.frames); }
    co_return;
  };
  runToEnd(context, scenario());
  drain(context);
  EXPECT_EQ(sink->ofKind(MessageKind::cancel), (std::vector<Frame>{answer(MessageKind::cancel, 1, MessageType{0})}));
  EXPECT_EQ(count(router->activeStreamCount()), 0);
}

TEST_F(MessageRouterTests, CloseFailsEveryWaiterAndLaterStartsButStillAnswersPings) {
  auto router = makeRouter();
  auto scenario = [&]() -> Async<void> {
    auto subscription = co_await router->stream(MessageType::watchProcesses, FrameFlags(), qv::Bytes());
    auto events = router->events();
    router->close();
    auto ended = co_await subscription.frames.next();
    EXPECT_EQ(ended, NextFrame(std::unexpected(Failure::closed{})));
    auto eventsEnd = co_await events.next();
    EXPECT_EQ(eventsEnd, std::optional<Frame>());

    auto request = co_await router->request(MessageType::listWorkspaces, FrameFlags(), qv::Bytes());
    EXPECT_EQ(request, RequestResult(std::unexpected(Failure::closed{})));
    auto notified = co_await router->notify(MessageType::devicePresence, FrameFlags(), qv::Bytes());
    EXPECT_EQ(notified, Outcome(std::unexpected(Failure::closed{})));
    auto closedStream = co_await router->stream(MessageType::watchProcesses, FrameFlags(), qv::Bytes());
    EXPECT_EQ(closedStream.requestID, 0u);
    auto closedEnd = co_await closedStream.frames.next();
    EXPECT_EQ(closedEnd, NextFrame(std::unexpected(Failure::closed{})));
  };
  runToEnd(context, scenario());
  EXPECT_EQ(sink->frames.size(), 1u);  // only the first stream's request

  router->receive(Frame::make(MessageKind::ping, FrameFlags::binary, 77, MessageType::terminalInput, qv::Bytes{5, 6}));
  drain(context);
  ASSERT_EQ(sink->frames.size(), 2u);
  EXPECT_EQ(sink->frames.back(),
            Frame::make(MessageKind::ping, FrameFlags::reply, 77, MessageType::connectionCheck, qv::Bytes{5, 6}));
}

TEST_F(MessageRouterTests, APingReplyIsNeverAnswered) {
  auto router = makeRouter();
  router->receive(Frame::make(MessageKind::ping, FrameFlags::reply, 5, MessageType::connectionCheck, qv::Bytes()));
  drain(context);
  EXPECT_TRUE(sink->frames.empty());
}

TEST_F(MessageRouterTests, TheClosedWindowKeepsTheNewestIds) {
  auto router = makeRouter(2);
  for (std::uint64_t id = 1; id <= 3; ++id) {
    auto pending = start(context, router->request(MessageType::listWorkspaces, FrameFlags(), qv::Bytes()));
    drain(context);
    router->receive(answer(MessageKind::response, id, MessageType::listWorkspaces));
    drain(context);
    ASSERT_TRUE(pending->done());
  }
  EXPECT_EQ(count(router->closedRequestCount()), 2);
}

TEST_F(MessageRouterTests, EventsGoOnlyToTheStreamOpenWhenTheyArrive) {
  auto router = makeRouter();
  router->receive(answer(MessageKind::event, 0, MessageType::workspacesChanged, qv::Bytes{1}));
  auto events = router->events();
  router->receive(answer(MessageKind::event, 0, MessageType::agentPermissionsChanged, qv::Bytes{2}));
  auto scenario = [&]() -> Async<void> {
    auto event = co_await events.next();
    EXPECT_EQ(event.value().payload, qv::Bytes{2});
    auto replacement = router->events();
    auto replacedEnd = co_await events.next();
    EXPECT_EQ(replacedEnd, std::optional<Frame>());  // the replaced stream ends
    router->receive(answer(MessageKind::event, 0, MessageType::accessRevoked, qv::Bytes{3}));
    event = co_await replacement.next();
    EXPECT_EQ(event.value().payload, qv::Bytes{3});
  };
  runToEnd(context, scenario());
}

TEST_F(MessageRouterTests, AFailedSendEndsTheWaiterWithTheSinksErrorAndIsNotRemembered) {
  auto router = makeRouter();
  sink->failing = true;
  auto scenario = [&]() -> Async<void> {
    const MessageRouterFailure sinkFailure = Failure::sinkFailed{{"LinkClosed", "transport", 1, std::nullopt}};
    auto request = co_await router->request(MessageType::listWorkspaces, FrameFlags(), qv::Bytes());
    EXPECT_EQ(request, RequestResult(std::unexpected(sinkFailure)));
    auto subscription = co_await router->stream(MessageType::watchDirectory, FrameFlags(), qv::Bytes());
    auto ended = co_await subscription.frames.next();
    EXPECT_EQ(ended, NextFrame(std::unexpected(sinkFailure)));
    auto ping = co_await router->ping();
    EXPECT_EQ(ping, Outcome(std::unexpected(sinkFailure)));
    auto notified = co_await router->notify(MessageType::devicePresence, FrameFlags(), qv::Bytes());
    EXPECT_EQ(notified, Outcome(std::unexpected(sinkFailure)));
    const std::int64_t closed = co_await router->closedRequestCount();
    const std::int64_t pending = co_await router->pendingRequestCount();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(pending, 0);
  };
  runToEnd(context, scenario());
}

TEST_F(MessageRouterTests, ASilentPeerGetsTwoNudgesWhileARequestWaits) {
  auto router = makeRouter(64, FirstRequestNudge{5ms, 2});
  const RequestResult result = runToEnd(context, router->request(MessageType::listWorkspaces, FrameFlags(), qv::Bytes(), 200ms));
  EXPECT_EQ(result, RequestResult(std::unexpected(Failure::timedOut{})));
  context.restart();
  context.run();
  const std::vector<Frame> pings = sink->ofKind(MessageKind::ping);
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(pings[0], answer(MessageKind::ping, 2, MessageType::connectionCheck));
  EXPECT_EQ(pings[1], answer(MessageKind::ping, 3, MessageType::connectionCheck));
}

TEST_F(MessageRouterTests, NoNudgeWithoutAttemptsOrOnceThePeerWasHeardOrNothingWaits) {
  struct Case {
    const char* name;
    FirstRequestNudge nudge;
    bool hearPeer;
    qv::Duration deadline;
  };
  const std::vector<Case> cases{
      {"zero attempts", {1ms, 0}, false, 30ms},
      {"peer heard before the first nudge", {10s, 2}, true, 30ms},
      {"request ended before the delay passed", {30ms, 2}, false, 1ms},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    sink = std::make_shared<MemorySink>();
    auto router = makeRouter(64, test.nudge);
    auto pending = start(context, router->request(MessageType::listWorkspaces, FrameFlags(), qv::Bytes(), test.deadline));
    drain(context);
    if (test.hearPeer) router->receive(answer(MessageKind::event, 0, MessageType::workspacesChanged));
    context.restart();
    context.run();
    ASSERT_TRUE(pending->done());
    EXPECT_TRUE(sink->ofKind(MessageKind::ping).empty());
  }
}

TEST_F(MessageRouterTests, TheRouterProbesLivenessWithAPing) {
  auto router = makeRouter();
  sink->forward = [weakRouter = std::weak_ptr(router)](Frame frame) {
    if (frame.header.kind == MessageKind::ping)
      weakRouter.lock()->receive(Frame::make(MessageKind::ping, FrameFlags::reply, frame.header.requestID,
                                  MessageType::connectionCheck, frame.payload));
  };
  LivenessProbing& probe = *router;
  EXPECT_TRUE(runToEnd(context, probe.probeLiveness({})).has_value());
  router->close();
  EXPECT_FALSE(runToEnd(context, probe.probeLiveness({})).has_value());
}

TEST(MessageRouterThreadTests, ConcurrentRequestsOnAPoolEachGetTheirOwnAnswer) {
  asio::thread_pool pool(4);
  // The responder echoes every request's payload as its response.
  auto sink = std::make_shared<MemorySink>();
  auto router = MessageRouter::make(pool.get_executor(), sink, 8);
  sink->forward = [weakRouter = std::weak_ptr(router)](Frame frame) {
    if (frame.header.kind == MessageKind::request)
      weakRouter.lock()->receive(answer(MessageKind::response, frame.header.requestID, MessageType::latencyEcho, frame.payload));
  };
  constexpr int callers = 200;
  std::atomic<int> matched = 0;
  for (int caller = 0; caller < callers; ++caller) {
    auto call = [router, caller, &matched]() -> Async<void> {
      qv::Bytes payload = qv::Bytes::fromText(std::to_string(caller));
      auto result = co_await router->request(MessageType::latencyEcho, FrameFlags(), payload);
      if (result && result->payload == payload) ++matched;
    };
    asio::co_spawn(pool, std::move(call), asio::detached);
  }
  pool.join();
  EXPECT_EQ(matched.load(), callers);
  sink->forward = nullptr;
}

}  // namespace
}  // namespace qv::wire
