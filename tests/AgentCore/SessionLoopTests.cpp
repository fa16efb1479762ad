// One session over an in-process link: the handshake gate of requests, repeats, pings, streams and
// cancels, seen from the device's end of the channel.
#include <gtest/gtest.h>

#include <asio/use_future.hpp>

#include <future>

#include "AgentCore/AgentCoreTesting.h"
#include "AgentCore/SessionLoop.h"
#include "support/QuicLoopback.h"
#include "TransportKit/InProcessLink.h"
#include "WireProtocol/WireCodec.h"

namespace qv::agent {
namespace {

using testing::ScriptedService;
using wire::Frame;
using wire::FrameFlags;
using wire::MessageKind;
using wire::MessageType;

struct LoopFixture : ::testing::Test {
  qv::testing::BackgroundContext background;
  transport::InProcessTransport::Pair pair = transport::InProcessTransport::pair(
      background.executor(), domain::DeviceID("phone"), domain::DeviceID("agent"),
      transport::InProcessTransport::Conditions::ideal(), wire::ProtocolLimits::agentDefault);
  std::shared_ptr<ServiceRegistry> registry = std::make_shared<ServiceRegistry>(
      nullptr, nullptr, nullptr, [] { return SystemClock::shared().now(); }, diagnostics::OperationSignposts::disabled());
  std::shared_ptr<ScriptedService> control = std::make_shared<ScriptedService>(wire::ServiceDomain::control);
  std::shared_ptr<SessionGreeting> greeting = SessionGreeting::make(background.executor());
  std::shared_ptr<transport::Channel> device;
  std::shared_ptr<SessionLoop> loop;
  std::future<void> running;

  void SetUp() override {
    registry->registerService(control);
    device = *background.await(pair.client->openChannel(transport::ChannelPurpose::control));
    ASSERT_TRUE(background.await(device->send(frame(MessageKind::ping, 1, MessageType::connectionCheck, ""))));
    auto incoming = background.await(pair.agent->incomingChannels());
    auto channel = background.await(incoming.next());
    ASSERT_TRUE(channel);
    auto guard = std::make_shared<wire::IdempotencyGuard>(256, std::chrono::seconds(120),
                                                          [] { return SystemClock::shared().now(); });
    loop = SessionLoop::make(background.executor(), *channel, registry,
                             SessionContext::make(domain::DeviceID("phone"), domain::CapabilitySet::all, ConnectionID{}),
                             guard, {}, nullptr, greeting);
    running = asio::co_spawn(background.context(), loop->run(), asio::use_future);
    // The opening ping is answered.
    EXPECT_EQ(receive().header.kind, MessageKind::ping);
  }
  // The loop ends with its channel, and nothing of it is left parked behind the test.
  void TearDown() override {
    background.await(pair.client->close());
    background.await(pair.agent->close());
    if (running.valid()) running.wait_for(std::chrono::seconds(5));
  }

  static Frame frame(MessageKind kind, std::uint64_t id, MessageType type, std::string_view payload,
                     FrameFlags flags = FrameFlags()) {
    return Frame::make(kind, flags, id, type, qv::Bytes::fromText(payload));
  }
  void send(Frame sent) { ASSERT_TRUE(background.await(device->send(std::move(sent)))); }
  Frame receive() {
    auto next = background.await(device->inbound().next(), std::chrono::seconds(5));
    if (!next || !*next) throw std::runtime_error("the session sent nothing");
    return std::move(**next);
  }
};

TEST_F(LoopFixture, RequestsWaitForTheGreetingAndRepeatsComeFromTheGuard) {
  send(frame(MessageKind::request, 5, MessageType::latencyEcho, R"({"sequence":1})"));
  auto refused = receive();
  EXPECT_EQ(refused.header.kind, MessageKind::error);
  EXPECT_EQ(refused.header.messageType, 0);
  EXPECT_EQ(refused.payload.asText(), R"({"code":"NOT_AUTHORIZED","domain":"security","retryable":false})");

  background.await(greeting->markGreeted());
  send(frame(MessageKind::request, 6, MessageType::latencyEcho, R"({"sequence":2})"));
  auto answered = receive();
  EXPECT_EQ(answered.header.kind, MessageKind::response);
  EXPECT_EQ(answered.header.requestID, 6u);
  EXPECT_EQ(answered.payload.asText(), R"({"sequence":2})");
  send(frame(MessageKind::request, 6, MessageType::latencyEcho, R"({"sequence":3})"));
  EXPECT_EQ(receive(), answered);
  EXPECT_EQ(control->calls, 1);
}

TEST_F(LoopFixture, PingsAreEchoedAndReplyPingsAreNot) {
  send(frame(MessageKind::ping, 40, MessageType::connectionCheck, "0123456789abcdef"));
  auto echo = receive();
  EXPECT_EQ(echo.header.flags, FrameFlags::reply);
  EXPECT_EQ(echo.header.requestID, 40u);
  EXPECT_EQ(echo.payload.asText(), "0123456789abcdef");
  send(frame(MessageKind::ping, 41, MessageType::connectionCheck, "", FrameFlags::reply));
  background.await(greeting->markGreeted());
  send(frame(MessageKind::request, 42, MessageType::latencyEcho, "{}"));
  EXPECT_EQ(receive().header.requestID, 42u);
}

TEST_F(LoopFixture, StreamsSendTheirItemsAndEndOrFail) {
  background.await(greeting->markGreeted());
  control->answer = [](const ServiceRequest& request) -> ServiceOutcome {
    auto [items, input] = ServiceItemStream::makeStream();
    input.yield(ServiceStreamItem{qv::Bytes::fromText("1"), false, std::nullopt});
    input.yield(ServiceStreamItem{qv::Bytes::fromText("2"), false, MessageType::agentPermissionsChanged});
    if (request.requestID == 8) input.finish(ServiceFailure::malformedMessage);
    else input.finish();
    return ServiceOutcomeCase::stream{std::move(items)};
  };
  send(frame(MessageKind::request, 7, MessageType::subscribeAgentJournal, "{}"));
  EXPECT_EQ(receive().header.messageType, MessageType::subscribeAgentJournal.rawValue);
  EXPECT_EQ(receive().header.messageType, MessageType::agentPermissionsChanged.rawValue);
  auto end = receive();
  EXPECT_EQ(end.header.kind, MessageKind::streamEnd);
  EXPECT_EQ(end.header.messageType, MessageType::subscribeAgentJournal.rawValue);

  send(frame(MessageKind::request, 8, MessageType::subscribeAgentJournal, "{}"));
  receive();
  receive();
  auto failed = receive();
  EXPECT_EQ(failed.header.kind, MessageKind::error);
  EXPECT_EQ(failed.payload.asText(), R"({"code":"MALFORMED_MESSAGE","domain":"protocol","retryable":false})");
}

TEST_F(LoopFixture, ACancelledStreamEndsUnderTheCancel) {
  background.await(greeting->markGreeted());
  std::optional<ServiceItemStream::Continuation> held;
  control->answer = [&held](const ServiceRequest&) -> ServiceOutcome {
    auto [items, input] = ServiceItemStream::makeStream();
    held = input;
    return ServiceOutcomeCase::stream{std::move(items)};
  };
  send(frame(MessageKind::request, 9, MessageType::subscribeAgentJournal, "{}"));
  for (int round = 0; round < 100 && background.await(loop->activeStreamCount()) == 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  send(frame(MessageKind::cancel, 9, MessageType{0}, ""));
  auto end = receive();
  EXPECT_EQ(end.header.kind, MessageKind::streamEnd);
  EXPECT_EQ(end.header.messageType, 0);
  EXPECT_EQ(background.await(loop->activeStreamCount()), 0);
  // Cancelling again, or something that never streamed, sends nothing more.
  // The stream's own task ends with its own stream end under the request's type.
  auto own = receive();
  EXPECT_EQ(own.header.kind, MessageKind::streamEnd);
  EXPECT_EQ(own.header.messageType, MessageType::subscribeAgentJournal.rawValue);
  send(frame(MessageKind::cancel, 9, MessageType{0}, ""));
  control->answer = nullptr;
  send(frame(MessageKind::request, 10, MessageType::latencyEcho, "{}"));
  EXPECT_EQ(receive().header.requestID, 10u);
}

TEST_F(LoopFixture, StreamsBeyondTheWindowAreRefusedWhileOthersAreStillServed) {
  background.await(greeting->markGreeted());
  std::vector<ServiceItemStream::Continuation> held;
  control->answer = [&held](const ServiceRequest& request) -> ServiceOutcome {
    if (request.messageType == MessageType::latencyEcho) return responseOutcome(request.payload);
    auto [items, input] = ServiceItemStream::makeStream();
    held.push_back(input);
    return ServiceOutcomeCase::stream{std::move(items)};
  };
  for (std::uint64_t id = 100; id < 100 + SessionLoop::streamLimit; ++id)
    send(frame(MessageKind::request, id, MessageType::subscribeAgentJournal, "{}"));
  send(frame(MessageKind::request, 500, MessageType::subscribeAgentJournal, "{}"));
  auto refused = receive();
  EXPECT_EQ(refused.header.requestID, 500u);
  EXPECT_EQ(refused.payload.asText(), R"({"code":"RATE_LIMITED","domain":"protocol","retryable":true})");
  EXPECT_EQ(background.await(loop->activeStreamCount()), SessionLoop::streamLimit);
  send(frame(MessageKind::request, 501, MessageType::latencyEcho, "{}"));
  EXPECT_EQ(receive().header.requestID, 501u);
}

TEST_F(LoopFixture, AStreamIdStillRunningIsRefusedAndNothingOutlivesTheSession) {
  background.await(greeting->markGreeted());
  auto live = std::make_shared<std::atomic<int>>(0);
  // Subscriptions that never end by themselves, like a journal's.
  std::vector<ServiceItemStream::Continuation> held;
  control->answer = [live, &held](const ServiceRequest&) -> ServiceOutcome {
    auto [items, input] = ServiceItemStream::makeStream();
    ++*live;
    input.onTermination([live](concurrency::StreamTermination) { --*live; });
    held.push_back(input);
    return ServiceOutcomeCase::stream{std::move(items)};
  };
  // The device reads everything the agent says, so nothing but the ids holds the session back.
  auto refusals = std::make_shared<std::atomic<int>>(0);
  auto reading = asio::co_spawn(
      background.context(),
      [inbound = device->inbound(), refusals]() -> concurrency::Async<void> {
        for (;;) {
          auto next = co_await inbound.next();
          if (!next || !*next) co_return;
          if ((**next).payload.asText().find("RATE_LIMITED") != std::string_view::npos) ++*refusals;
        }
      },
      asio::use_future);
  constexpr int repeats = 10000;
  for (int round = 0; round < repeats; ++round)
    send(frame(MessageKind::request, 7, MessageType::subscribeAgentJournal, "{}"));
  for (int round = 0; round < 6000 && refusals->load() < repeats - 1; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(refusals->load(), repeats - 1);
  EXPECT_EQ(background.await(loop->activeStreamCount()), 1);
  EXPECT_EQ(live->load(), 1);

  // The device disconnects: the link ends on both sides.
  background.await(pair.client->close());
  background.await(pair.agent->close());
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  for (int round = 0; round < 200 && live->load() > 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(live->load(), 0) << "a subscription outlived its session";
  std::weak_ptr<SessionLoop> weak = loop;
  loop.reset();
  for (int round = 0; round < 200 && !weak.expired(); ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(weak.expired()) << "a stream task still holds the session loop";
  reading.wait_for(std::chrono::seconds(5));
}

// Holds every request until the test lets one through.
class GatedService final : public AgentService {
 public:
  GatedService() {
    auto [stream, continuation] = concurrency::AsyncStream<int>::makeStream();
    gate_.emplace(std::move(stream));
    open_.emplace(std::move(continuation));
  }
  wire::ServiceDomain domain() const override { return wire::ServiceDomain::workspace; }
  domain::CapabilitySet requiredCapability(wire::MessageType) const override { return domain::CapabilitySet::view; }
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override {
    ++entered;
    co_await gate_->next();
    co_return responseOutcome(request.payload);
  }
  void letOneThrough() { open_->yield(1); }
  std::atomic<int> entered{0};

 private:
  std::optional<concurrency::AsyncStream<int>> gate_;
  std::optional<concurrency::AsyncStream<int>::Continuation> open_;
};

TEST_F(LoopFixture, OnlyCancelsOfQueuedRequestsAreRemembered) {
  background.await(greeting->markGreeted());
  auto gated = std::make_shared<GatedService>();
  registry->registerService(gated);
  send(frame(MessageKind::request, 1, MessageType::listWorkspaces, "{}"));
  for (int round = 0; round < 200 && gated->entered.load() == 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  send(frame(MessageKind::request, 2, MessageType::listWorkspaces, "{}"));
  send(frame(MessageKind::cancel, 2, MessageType{0}, ""));
  // A flood of cancels for requests that were never sent costs nothing.
  for (std::uint64_t id = 1000; id < 1500; ++id) send(frame(MessageKind::cancel, id, MessageType{0}, ""));
  send(frame(MessageKind::ping, 77, MessageType::connectionCheck, ""));
  EXPECT_EQ(receive().header.requestID, 77u);
  EXPECT_EQ(background.await(loop->rememberedCancelCount()), 1);

  gated->letOneThrough();
  EXPECT_EQ(receive().header.requestID, 1u);
  send(frame(MessageKind::request, 3, MessageType::listWorkspaces, "{}"));
  gated->letOneThrough();
  // The cancelled request 2 never reached the service and was never answered.
  EXPECT_EQ(receive().header.requestID, 3u);
  EXPECT_EQ(gated->entered.load(), 2);
  // The queue empties just after the last answer went out; then nothing is remembered.
  for (int round = 0; round < 200 && background.await(loop->queued()) > 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(background.await(loop->rememberedCancelCount()), 0);
}

}  // namespace
}  // namespace qv::agent

namespace qv::agent {
namespace {

// An answer that outgrows a frame reaches the device as "TOO_LARGE" with the limit, never as silence:
// a response (and its repeat), and a stream item, which ends its stream there.
TEST_F(LoopFixture, AnswersTooLargeForAFrameReachTheDeviceAsTooLarge) {
  background.await(greeting->markGreeted());
  const std::string oversized(static_cast<std::size_t>(SessionLoop::payloadLimit) + 1, 'x');
  control->answer = [&oversized](const ServiceRequest& request) -> ServiceOutcome {
    if (request.requestID == 9) return responseOutcome(qv::Bytes::fromText(oversized));
    auto [items, input] = ServiceItemStream::makeStream();
    input.yield(ServiceStreamItem{qv::Bytes::fromText("1"), false, std::nullopt});
    input.yield(ServiceStreamItem{qv::Bytes::fromText(oversized), false, std::nullopt});
    input.yield(ServiceStreamItem{qv::Bytes::fromText("3"), false, std::nullopt});
    input.finish();
    return ServiceOutcomeCase::stream{std::move(items)};
  };
  const std::string refusal =
      R"({"code":"TOO_LARGE","domain":"protocol","retryable":false,"details":{"limit":4194304}})";
  send(frame(MessageKind::request, 9, MessageType::latencyEcho, "{}"));
  auto refused = receive();
  EXPECT_EQ(refused.header.kind, MessageKind::error);
  EXPECT_EQ(refused.header.requestID, 9u);
  EXPECT_EQ(refused.payload.asText(), refusal);
  send(frame(MessageKind::request, 9, MessageType::latencyEcho, "{}"));
  EXPECT_EQ(receive(), refused);
  EXPECT_EQ(control->calls, 1);

  send(frame(MessageKind::request, 10, MessageType::subscribeAgentJournal, "{}"));
  EXPECT_EQ(receive().payload.asText(), "1");
  auto ended = receive();
  EXPECT_EQ(ended.header.kind, MessageKind::error);
  EXPECT_EQ(ended.header.requestID, 10u);
  EXPECT_EQ(ended.payload.asText(), refusal);
  // Nothing more of the stream: the next frame is the answer to a ping sent after it.
  send(frame(MessageKind::ping, 11, MessageType::connectionCheck, "after"));
  auto next = receive();
  EXPECT_EQ(next.header.kind, MessageKind::ping);
  EXPECT_EQ(next.payload.asText(), "after");
  EXPECT_EQ(background.await(loop->activeStreamCount()), 0);
}

}  // namespace
}  // namespace qv::agent
