// The session registry with recording channels and links: who receives events, the farewell and the
// ending of a revoked device's sessions, and a channel that never finishes a send.
#include <gtest/gtest.h>

#include "AgentCore/SessionRegistry.h"
#include "Concurrency/Sleep.h"
#include "support/QuicLoopback.h"

namespace qv::agent {
namespace {

class RecordingChannel final : public transport::Channel {
 public:
  explicit RecordingChannel(bool hangs = false) : hangs_(hangs) {}
  transport::ChannelPurpose purpose() const override { return transport::ChannelPurpose::control; }
  transport::FrameInbound inbound() const override { return transport::FrameInbound(nullptr); }
  concurrency::Async<transport::SendResult> send(wire::Frame frame) override {
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(frame);
    }
    if (hangs_) co_await concurrency::sleepFor(std::chrono::hours(1), {});
    co_return transport::SendResult();
  }
  concurrency::Async<void> close() override { co_return; }
  std::vector<wire::Frame> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  bool hangs_;
  mutable std::mutex mutex_;
  std::vector<wire::Frame> sent_;
};

class RecordingLink final : public transport::Link {
 public:
  domain::DeviceID remoteDevice() const override { return domain::DeviceID{"peer"}; }
  concurrency::AsyncStream<domain::NetworkPath> path() override {
    return concurrency::AsyncStream<domain::NetworkPath>::makeStream().first;
  }
  wire::ProtocolLimits limits() const override { return wire::ProtocolLimits::agentDefault; }
  concurrency::Async<std::expected<std::shared_ptr<transport::Channel>, transport::TransportError>> openChannel(
      transport::ChannelPurpose) override {
    co_return std::unexpected(transport::TransportError(transport::TransportErrorCase::closed{}));
  }
  concurrency::Async<void> close() override {
    closed = true;
    co_return;
  }
  std::atomic<bool> closed{false};
};

struct RegistryOfSessions : ::testing::Test {
  qv::testing::BackgroundContext background;
  std::shared_ptr<SessionRegistry> registry = SessionRegistry::make(background.executor(), std::chrono::milliseconds(50));
  std::shared_ptr<concurrency::TaskRegistry<domain::DeviceID>> tasks =
      concurrency::TaskRegistry<domain::DeviceID>::make(background.executor());

  struct Registered {
    std::shared_ptr<ClientSession> session;
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    std::shared_ptr<RecordingChannel> channel;
    std::shared_ptr<SessionGreeting> greeting;
    SessionRegistry::Token token;
  };
  Registered add(std::string device, bool withGreeting, bool hangs = false) {
    Registered entry;
    entry.session = ClientSession::make(
        background.executor(), SessionContext::make(domain::DeviceID{device}, domain::CapabilitySet::all, ConnectionID{}),
        domain::ProtocolVersion::current, tasks);
    entry.channel = std::make_shared<RecordingChannel>(hangs);
    if (withGreeting) entry.greeting = SessionGreeting::make(background.executor());
    entry.token = background.await(registry->registerSession(entry.session, entry.link, entry.channel, entry.greeting));
    return entry;
  }
};

TEST_F(RegistryOfSessions, BroadcastsReachGreetedSessionsAndSendsReachADevice) {
  auto plain = add("A", false);
  auto waiting = add("B", true);
  background.await(registry->broadcast(qv::Bytes::fromText("{}"), wire::MessageType::workspacesChanged));
  EXPECT_EQ(plain.channel->sent().size(), 1u);
  EXPECT_TRUE(waiting.channel->sent().empty());
  background.await(registry->send(domain::DeviceID{"B"}, qv::Bytes::fromText("{}"), wire::MessageType::delegationRevoked));
  ASSERT_EQ(waiting.channel->sent().size(), 1u);
  EXPECT_EQ(waiting.channel->sent()[0].header.kind, wire::MessageKind::event);
  EXPECT_EQ(waiting.channel->sent()[0].header.requestID, 0u);
  background.await(waiting.greeting->markGreeted());
  background.await(registry->broadcast(qv::Bytes::fromText("{}"), wire::MessageType::workspacesChanged));
  EXPECT_EQ(waiting.channel->sent().size(), 2u);
}

TEST_F(RegistryOfSessions, ARevokedDeviceIsToldThenClosedOnEveryConnection) {
  auto first = add("A", false);
  auto second = add("A", false);
  auto other = add("B", false);
  EXPECT_EQ(background.await(registry->count()), 3);
  EXPECT_EQ(background.await(registry->deviceCount()), 2);
  EXPECT_EQ(background.await(registry->sessionCount(domain::DeviceID{"A"})), 2);
  background.await(registry->terminateSessions(domain::DeviceID{"A"}));
  for (const auto* entry : {&first, &second}) {
    ASSERT_EQ(entry->channel->sent().size(), 1u);
    const auto farewell = entry->channel->sent()[0];
    EXPECT_EQ(farewell.header.messageType, wire::MessageType::accessRevoked.rawValue);
    EXPECT_EQ(farewell.payload.asText(), R"({"code":"ACCESS_REVOKED"})");
    EXPECT_TRUE(background.await(entry->session->closed()));
    EXPECT_TRUE(entry->link->closed);
  }
  EXPECT_FALSE(other.link->closed);
  EXPECT_EQ(background.await(registry->count()), 1);
  // The intake's later unregister of an ended session changes nothing.
  background.await(registry->unregister(first.token));
  background.await(registry->closeAll());
  EXPECT_TRUE(other.link->closed);
  EXPECT_TRUE(other.channel->sent().empty());
  EXPECT_EQ(background.await(registry->deviceCount()), 0);
}

TEST_F(RegistryOfSessions, AChannelThatNeverFinishesHoldsNobodyLongerThanTheGrace) {
  auto stuck = add("A", false, true);
  auto fine = add("B", false);
  const auto before = std::chrono::steady_clock::now();
  background.await(registry->broadcast(qv::Bytes::fromText("{}"), wire::MessageType::workspacesChanged));
  background.await(registry->terminateSessions(domain::DeviceID{"A"}));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(fine.channel->sent().size(), 1u);
  EXPECT_TRUE(stuck.link->closed);
}

}  // namespace
}  // namespace qv::agent
