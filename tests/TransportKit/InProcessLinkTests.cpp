// Two in-process links: channels across the pair, routes, imperfect conditions and closing.
#include <gtest/gtest.h>

#include "support/QuicLoopback.h"
#include "TransportKit/InProcessLink.h"

namespace qv::transport {
namespace {

using domain::NetworkPath;

wire::Frame frameOf(std::size_t payload, std::uint64_t requestID = 1) {
  return wire::Frame::make(wire::MessageKind::request, wire::FrameFlags(), requestID, std::uint16_t{0x0300},
                           qv::Bytes(std::vector<std::uint8_t>(payload, 1)));
}

class InProcessLinkTest : public ::testing::Test {
 protected:
  InProcessTransport::Pair makePair(InProcessTransport::Conditions conditions = InProcessTransport::Conditions::ideal(),
                                    std::uint32_t maxPayload = 4194304) {
    wire::ProtocolLimits limits;
    limits.maxPayloadLength = maxPayload;
    return InProcessTransport::pair(background.executor(), domain::DeviceID("phone"), domain::DeviceID("agent"),
                                    conditions, limits);
  }
  std::shared_ptr<Channel> open(const std::shared_ptr<InProcessLink>& link, ChannelPurpose purpose) {
    return *background.await(link->openChannel(purpose));
  }
  qv::testing::BackgroundContext background;
};

TEST_F(InProcessLinkTest, FramesCrossThePairOnChannelsTheClientOpened) {
  auto pair = makePair();
  EXPECT_EQ(pair.client->remoteDevice(), domain::DeviceID("agent"));
  EXPECT_EQ(pair.agent->remoteDevice(), domain::DeviceID("phone"));
  auto channel = open(pair.client, ChannelPurpose::streaming);
  ASSERT_TRUE(background.await(channel->send(frameOf(3, 11))).has_value());
  // The channel reached the agent before it asked for incoming channels.
  auto incoming = background.await(pair.agent->incomingChannels());
  auto seen = *background.await(incoming.next());
  EXPECT_EQ(seen->purpose(), ChannelPurpose::streaming);
  EXPECT_EQ((*background.await(seen->inbound().next()))->header.requestID, 11u);
  ASSERT_TRUE(background.await(seen->send(frameOf(2, 12))).has_value());
  EXPECT_EQ((*background.await(channel->inbound().next()))->header.requestID, 12u);
  EXPECT_EQ(background.await(pair.agent->channelCount()), 1u);
}

TEST_F(InProcessLinkTest, PathsStartOnTheLocalNetworkAndEndWithTheLink) {
  auto pair = makePair();
  auto path = pair.client->path();
  EXPECT_EQ(background.await(path.next()), NetworkPath::localNetwork);
  background.await(pair.client->simulatePathChange(NetworkPath::relay));
  EXPECT_EQ(background.await(path.next()), NetworkPath::relay);
  background.await(pair.client->close());
  background.await(pair.client->simulatePathChange(NetworkPath::direct));
  EXPECT_EQ(background.await(path.next()), std::nullopt);
}

TEST_F(InProcessLinkTest, TotalLossDropsEveryFrameSilently) {
  InProcessTransport::Conditions conditions;
  conditions.lossRate = 1;
  auto pair = makePair(conditions);
  auto channel = open(pair.client, ChannelPurpose::interactive);
  for (int index = 0; index < 5; ++index) EXPECT_TRUE(background.await(channel->send(frameOf(1))).has_value());
  EXPECT_EQ(background.await(pair.agent->channelCount()), 0u);
}

TEST_F(InProcessLinkTest, LatencyDelaysEachFrameOfABatchInTurn) {
  InProcessTransport::Conditions conditions;
  conditions.latency = std::chrono::milliseconds(50);
  auto pair = makePair(conditions);
  auto channel = open(pair.client, ChannelPurpose::control);
  const auto started = std::chrono::steady_clock::now();
  auto first = asio::co_spawn(background.context(), channel->send(frameOf(1, 1)), asio::use_future);
  auto second = asio::co_spawn(background.context(), channel->send(frameOf(1, 2)), asio::use_future);
  auto third = asio::co_spawn(background.context(), channel->send(frameOf(1, 3)), asio::use_future);
  first.get();
  second.get();
  third.get();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
}

TEST_F(InProcessLinkTest, OversizedFramesAndClosedLinksAreRefused) {
  auto pair = makePair(InProcessTransport::Conditions::ideal(), 10);
  auto channel = open(pair.client, ChannelPurpose::bulk);
  EXPECT_EQ(background.await(channel->send(frameOf(11))).error(), failure(TransportErrorCase::frameTooLarge{11, 10}));
  background.await(pair.client->close());
  EXPECT_EQ(background.await(pair.client->openChannel(ChannelPurpose::bulk)).error(),
            TransportError(TransportErrorCase::closed{}));
  EXPECT_EQ(background.await(channel->send(frameOf(1))).error(), failure(TransportErrorCase::channelClosed{}));
  EXPECT_EQ(background.await(channel->inbound().next()).error(), InboundFailure(TransportError(TransportErrorCase::closed{})));
}

TEST_F(InProcessLinkTest, ALocallyClosedChannelEndsQuietlyAndDropsLaterFrames) {
  auto pair = makePair();
  auto channel = open(pair.client, ChannelPurpose::interactive);
  background.await(channel->send(frameOf(1, 1)));
  auto incoming = background.await(pair.agent->incomingChannels());
  auto seen = *background.await(incoming.next());
  background.await(seen->close());
  background.await(channel->send(frameOf(1, 2)));
  auto first = background.await(seen->inbound().next());
  ASSERT_TRUE(first.has_value());
  // Frames buffered before the close are still read; then the end, with no error.
  if (*first) first = background.await(seen->inbound().next());
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());
}

TEST_F(InProcessLinkTest, ALaterIncomingStreamGetsOnlyLaterChannels) {
  auto pair = makePair();
  background.await(open(pair.client, ChannelPurpose::control)->send(frameOf(1)));
  auto first = background.await(pair.agent->incomingChannels());
  EXPECT_TRUE(background.await(first.next()).has_value());
  auto second = background.await(pair.agent->incomingChannels());
  background.await(open(pair.client, ChannelPurpose::bulk)->send(frameOf(1)));
  EXPECT_EQ((*background.await(second.next()))->purpose(), ChannelPurpose::bulk);
}

}  // namespace
}  // namespace qv::transport
