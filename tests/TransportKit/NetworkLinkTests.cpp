// The network link over a scripted connection: channels, routing, limits, losses and their reasons; and
// two links over real loopback QUIC.
#include <gtest/gtest.h>

#include <thread>

#include "TransportKit/FakeConnection.h"
#include "TransportKit/NetworkLink.h"
#include "TransportKit/QuicLinkPair.h"
#include "TransportKit/paths/ConnectionOrigin.h"
#include "support/QuicLoopback.h"
#include "support/TestCertificates.h"

namespace qv::transport {
namespace {

using domain::NetworkPath;
using testing::FakeConnection;

wire::Frame requestFrameOf(std::size_t payload, std::uint64_t requestID = 1) {
  return wire::Frame::make(wire::MessageKind::request, wire::FrameFlags(), requestID, std::uint16_t{0x0300},
                           qv::Bytes(std::vector<std::uint8_t>(payload, 0x42)));
}

std::vector<std::uint8_t> recordOf(std::uint64_t channel, std::size_t payload, std::uint64_t requestID = 1) {
  return ConnectionWriter::encode({FrameWrite{requestFrameOf(payload, requestID), channel}}).data;
}

class NetworkLinkTest : public ::testing::Test {
 protected:
  std::shared_ptr<NetworkLink> makeLink(NetworkPath path = NetworkPath::localNetwork, std::uint32_t maxPayload = 4194304,
                                        LocalNetworkTest local = isOnLocalNetwork) {
    wire::ProtocolLimits limits;
    limits.maxPayloadLength = maxPayload;
    return NetworkLink::make(background.executor(), connection, domain::DeviceID("pending"), limits, false, path,
                             SendPriorities::standard(), std::move(local));
  }
  std::shared_ptr<NetworkLink> started(NetworkPath path = NetworkPath::localNetwork, std::uint32_t maxPayload = 4194304) {
    auto link = makeLink(path, maxPayload);
    EXPECT_TRUE(background.await(link->start(NetworkLink::connectDeadline)).has_value());
    return link;
  }
  std::shared_ptr<Channel> nextIncoming(concurrency::AsyncStream<std::shared_ptr<Channel>>& stream) {
    auto next = background.await(stream.next());
    return next.value_or(nullptr);
  }
  FrameInbound::Result nextFrame(const std::shared_ptr<Channel>& channel) {
    return background.await(channel->inbound().next());
  }
  // Waits for the link to record a loss (deliveries are asynchronous).
  std::optional<std::string> lossOf(const std::shared_ptr<NetworkLink>& link, const std::shared_ptr<Channel>& channel) {
    auto end = nextFrame(channel);
    EXPECT_FALSE(end.has_value());
    return background.await(link->lossReason());
  }

  qv::testing::BackgroundContext background;
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
};

TEST_F(NetworkLinkTest, AcceptingSideNumbersItsChannelsWithoutTheInitiatorBit) {
  auto link = started();
  auto control = background.await(link->openChannel(ChannelPurpose::control));
  auto bulk = background.await(link->openChannel(ChannelPurpose::bulk));
  ASSERT_TRUE(control && bulk);
  ASSERT_TRUE(background.await((*control)->send(requestFrameOf(3))).has_value());
  ASSERT_TRUE(background.await((*bulk)->send(requestFrameOf(3))).has_value());
  const auto sent = connection->sent();
  ASSERT_EQ(sent.size(), 2 * (26u + 3u));
  EXPECT_EQ(qv::getBigEndian<std::uint64_t>(sent, 0), 0u);
  EXPECT_EQ(qv::getBigEndian<std::uint64_t>(sent, 29), 14u);
}

TEST_F(NetworkLinkTest, PeerChannelsAreAnnouncedOnFirstSightBeforeTheirFrames) {
  auto link = started();
  auto bytes = recordOf(5, 4, 1);
  const auto second = recordOf(5, 4, 2);
  bytes.insert(bytes.end(), second.begin(), second.end());
  connection->deliver(bytes);
  // Frames arrived before anyone asked for the incoming channels: the channel comes first, frames wait.
  auto frame = [&] {
    for (;;) {
      auto incoming = background.await(link->incomingChannels());
      if (auto channel = nextIncoming(incoming)) return channel;
    }
  }();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->purpose(), ChannelPurpose::streaming);
  EXPECT_EQ((*nextFrame(frame))->header.requestID, 1u);
  EXPECT_EQ((*nextFrame(frame))->header.requestID, 2u);
}

TEST_F(NetworkLinkTest, AClosedChannelDropsLaterFramesAndTheLinkStaysUp) {
  auto link = started();
  auto incoming = background.await(link->incomingChannels());
  connection->deliver(recordOf(1, 1, 1));
  auto channel = nextIncoming(incoming);
  ASSERT_TRUE(nextFrame(channel).has_value());
  background.await(channel->close());
  auto ended = nextFrame(channel);
  ASSERT_TRUE(ended.has_value());
  EXPECT_FALSE(ended->has_value());
  connection->deliver(recordOf(1, 1, 2));
  connection->deliver(recordOf(3, 1, 3));
  auto other = nextIncoming(incoming);
  EXPECT_EQ((*nextFrame(other))->header.requestID, 3u);
  EXPECT_EQ(background.await(link->lossReason()), std::nullopt);
  EXPECT_EQ(background.await(channel->send(requestFrameOf(1))).error(), failure(TransportErrorCase::channelClosed{}));
}

// Reads `count` frames and keeps each one's charge, as a reader that handles frames later does.
concurrency::Async<std::vector<FrameCharge>> takeKeepingCharges(FrameInbound inbound, int count) {
  std::vector<FrameCharge> charges;
  for (int index = 0; index < count; ++index) {
    auto next = co_await inbound.nextCharged();
    if (!next || !*next) break;
    charges.push_back(std::move((*next)->charge));
  }
  co_return charges;
}

TEST_F(NetworkLinkTest, EmptyFramesSpendTheBudgetAndKeepItUntilTheirReaderLetsThemGo) {
  auto link = started();
  auto incoming = background.await(link->incomingChannels());
  std::vector<std::uint8_t> chunk;
  for (std::uint64_t id = 0; id < 1000; ++id) {
    const auto record = recordOf(1, 0, id);
    chunk.insert(chunk.end(), record.begin(), record.end());
  }
  constexpr int chunks = 300;
  for (int index = 0; index < chunks; ++index) connection->deliver(chunk);
  // The reading has stopped once the count holds for half a second: a loaded machine can leave the
  // reader unscheduled for a good part of that, never for all of it.
  const auto settled = [this] {
    int seen = connection->receives();
    for (int steady = 0; steady < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int now = connection->receives();
      steady = now == seen ? steady + 1 : 0;
      seen = now;
    }
    return seen;
  };
  // Records without payload cost their record and their keeping: the link stops reading all the same.
  const int stopped = settled();
  EXPECT_LT(stopped, chunks);
  auto channel = nextIncoming(incoming);
  ASSERT_TRUE(channel);
  // Frames taken but not yet handled still count.
  auto held = background.await(takeKeepingCharges(channel->inbound(), 50000));
  ASSERT_EQ(held.size(), 50000u);
  EXPECT_EQ(settled(), stopped) << "the link read on while its frames were still held";
  held.clear();
  EXPECT_GT(settled(), stopped);
}

TEST_F(NetworkLinkTest, SendsUpToThePayloadLimit) {
  auto link = started(NetworkPath::localNetwork, 100);
  auto channel = *background.await(link->openChannel(ChannelPurpose::interactive));
  EXPECT_TRUE(background.await(channel->send(requestFrameOf(100))).has_value());
  EXPECT_EQ(background.await(channel->send(requestFrameOf(101))).error(),
            failure(TransportErrorCase::frameTooLarge{101, 100}));
}

TEST_F(NetworkLinkTest, LossesCloseTheLinkWithTheirReasons) {
  struct Case {
    const char* name;
    std::function<void(FakeConnection&)> cause;
    std::string reasonStart;
  };
  const Case cases[] = {
      {"oversized record", [](FakeConnection& fake) { fake.deliver(recordOf(1, 101)); }, "кадр не разобран: "},
      {"peer ended", [](FakeConnection& fake) { fake.endStream(); }, "собеседник закрыл поток"},
      {"receive failed",
       [](FakeConnection& fake) { fake.failReceive(ConnectionFailure{ConnectionFailure::Kind::idleTimeout, 0}); },
       "чтение отказало: the connection was idle too long"},
      {"cancelled", [](FakeConnection& fake) { fake.report(ConnectionStateCase::cancelled{}); }, "соединение отменено"},
  };
  for (const auto& test : cases) {
    connection = std::make_shared<FakeConnection>();
    auto link = started(NetworkPath::localNetwork, 100);
    auto incoming = background.await(link->incomingChannels());
    connection->deliver(recordOf(1, 1));
    auto channel = nextIncoming(incoming);
    ASSERT_TRUE(nextFrame(channel).has_value());
    test.cause(*connection);
    auto end = nextFrame(channel);
    ASSERT_FALSE(end.has_value()) << test.name;
    EXPECT_EQ(end.error(), InboundFailure(TransportError(TransportErrorCase::closed{})));
    auto reason = background.await(link->lossReason());
    ASSERT_TRUE(reason.has_value()) << test.name;
    EXPECT_EQ(reason->substr(0, test.reasonStart.size()), test.reasonStart) << test.name;
    EXPECT_EQ(background.await(link->openChannel(ChannelPurpose::bulk)).error(),
              TransportError(TransportErrorCase::closed{}));
    EXPECT_EQ(background.await(channel->send(requestFrameOf(1))).error(), failure(TransportErrorCase::channelClosed{}));
    EXPECT_FALSE(background.await(incoming.next()).has_value());
    EXPECT_TRUE(connection->wasCancelled());
  }
}

TEST_F(NetworkLinkTest, APeerCannotOpenChannelsWithoutEnd) {
  auto link = started();
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t sequence = 0; sequence <= NetworkLink::maxChannels; ++sequence) {
    auto record = recordOf(ChannelIdentifier::make(sequence, ChannelPurpose::bulk, true), 1);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  auto incoming = background.await(link->incomingChannels());
  connection->deliver(bytes);
  std::size_t seen = 0;
  while (nextIncoming(incoming)) ++seen;
  EXPECT_EQ(seen, NetworkLink::maxChannels);
  EXPECT_EQ(background.await(link->lossReason()), "слишком много каналов: 64");
}

TEST_F(NetworkLinkTest, AStartThatMissesItsDeadlineCancelsTheConnection) {
  connection->readyOnStart = false;
  auto link = makeLink();
  auto result = background.await(link->start(std::chrono::milliseconds(50)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), NetworkLink::StartFailure(TransportError(TransportErrorCase::connectTimedOut{})));
  EXPECT_TRUE(connection->wasCancelled());
  EXPECT_EQ(background.await(link->lossReason()), "соединение отменено");
}

TEST_F(NetworkLinkTest, AFailedStartGivesTheConnectionsErrorAndRecordsNothing) {
  connection->readyOnStart = false;
  auto link = makeLink();
  auto starting = asio::co_spawn(background.context(), link->start(std::chrono::seconds(10)), asio::use_future);
  const ConnectionFailure refused{ConnectionFailure::Kind::handshakeRefused, 42};
  // The state handler is installed inside start(); report once it is there.
  for (;;) {
    try {
      connection->report(ConnectionStateCase::failed{refused});
      break;
    } catch (const std::bad_function_call&) {
      std::this_thread::yield();
    }
  }
  ASSERT_EQ(starting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(starting.get().error(), NetworkLink::StartFailure(refused));
  EXPECT_EQ(background.await(link->lossReason()), std::nullopt);
}

TEST_F(NetworkLinkTest, ApplicationCloseRecordsNoReasonAndEndsThePath) {
  auto link = started(NetworkPath::relay);
  auto path = link->path();
  EXPECT_EQ(background.await(path.next()), NetworkPath::relay);
  background.await(link->close());
  background.await(link->close());
  EXPECT_EQ(background.await(path.next()), std::nullopt);
  EXPECT_EQ(background.await(link->lossReason()), std::nullopt);
}

TEST_F(NetworkLinkTest, ADirectLinkToALocalPeerPublishesTheLocalNetwork) {
  for (bool local : {true, false}) {
    connection = std::make_shared<FakeConnection>();
    connection->setRemote(SocketAddress{{192, 168, 1, 7}, 1});
    auto link = makeLink(NetworkPath::direct, 4194304, [local](const LinkConnection&) { return local; });
    ASSERT_TRUE(background.await(link->start(NetworkLink::connectDeadline)).has_value());
    auto path = link->path();
    EXPECT_EQ(background.await(path.next()), local ? NetworkPath::localNetwork : NetworkPath::direct);
  }
}

// The link's own test reads both ends of the connection: a loopback peer is outside, and a peer inside
// the prefix of the interface its datagrams arrive at is on the local network.
TEST_F(NetworkLinkTest, TheLocalNetworkIsTheConnectionsOrigin) {
  FakeConnection loopback;
  loopback.setRemote(SocketAddress{{127, 0, 0, 1}, 1});
  loopback.setLocal(SocketAddress{{127, 0, 0, 1}, 2});
  EXPECT_FALSE(isOnLocalNetwork(loopback));
  EXPECT_FALSE(isOnLocalNetwork(FakeConnection()));

  for (const auto& each : InterfaceAddress::all()) {
    if (each.address.size() != 4 || each.address[0] == 127 || each.prefixLength == 0 || each.prefixLength > 30 ||
        each.isPointToPoint || InterfaceCandidates::isTunnel(each.interface))
      continue;
    FakeConnection neighbour;
    auto peer = each.address;
    peer[3] ^= 1;
    neighbour.setRemote(SocketAddress{peer, 1});
    neighbour.setLocal(SocketAddress{each.address, 2});
    EXPECT_TRUE(isOnLocalNetwork(neighbour)) << each.interface;
    return;
  }
  GTEST_SKIP() << "no broadcast interface with an IPv4 prefix here";
}

TEST_F(NetworkLinkTest, RouteFamilyReadsMappedAddressesAsIPv4) {
  struct Case {
    std::vector<std::uint8_t> address;
    std::optional<AddressFamily> family;
  };
  std::vector<std::uint8_t> mapped(16, 0);
  mapped[10] = mapped[11] = 0xff;
  mapped[12] = 10;
  std::vector<std::uint8_t> v6(16, 0);
  v6[0] = 0xfe;
  v6[1] = 0x80;
  for (const auto& test : {Case{{10, 0, 0, 1}, AddressFamily::ipv4}, Case{mapped, AddressFamily::ipv4},
                           Case{v6, AddressFamily::ipv6}}) {
    connection = std::make_shared<FakeConnection>();
    connection->setRemote(SocketAddress{test.address, 1});
    auto link = started();
    const LinkRoute route = background.await(link->route());
    EXPECT_EQ(route.carrier, LinkRoute::Carrier::datagrams);
    EXPECT_EQ(route.family, test.family);
  }
}

TEST_F(NetworkLinkTest, FramesWaitWhileThePathIsDownAndFollowWhenItReturns) {
  auto link = started();
  auto channel = *background.await(link->openChannel(ChannelPurpose::interactive));
  connection->reportViability(false);
  // The viability step runs on the link; a frame sent after it has settled is held.
  for (int attempt = 0; attempt < 1000 && !connection->sent().empty(); ++attempt) std::this_thread::yield();
  background.await(link->lossReason());
  background.await(link->lossReason());
  EXPECT_TRUE(background.await(channel->send(requestFrameOf(5))).has_value());
  EXPECT_TRUE(connection->sent().empty());
  connection->reportViability(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (connection->sent().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(connection->sent().size(), 31u);
}

TEST(NetworkLinkOverQuicTests, TwoLinksCarryFramesOnSeveralChannels) {
  qv::testing::BackgroundContext background;
  auto [listener, deviceLink, agentLink] = testing::connectLinks(background, "::1");
  ASSERT_FALSE(::testing::Test::HasFailure());
  agentLink->assign(domain::DeviceID("device"));
  EXPECT_EQ(agentLink->remoteDevice(), domain::DeviceID("device"));
  EXPECT_EQ(background.await(agentLink->route()).family, AddressFamily::ipv6);

  auto incoming = background.await(agentLink->incomingChannels());
  auto control = *background.await(deviceLink->openChannel(ChannelPurpose::control));
  auto bulk = *background.await(deviceLink->openChannel(ChannelPurpose::bulk));
  ASSERT_TRUE(background.await(control->send(requestFrameOf(10, 1))).has_value());
  ASSERT_TRUE(background.await(bulk->send(requestFrameOf(100000, 2))).has_value());
  auto first = *background.await(incoming.next());
  auto second = *background.await(incoming.next());
  EXPECT_EQ(first->purpose(), ChannelPurpose::control);
  EXPECT_EQ(second->purpose(), ChannelPurpose::bulk);
  EXPECT_EQ((*background.await(second->inbound().next()))->payload.size(), 100000u);
  ASSERT_TRUE(background.await(first->send(requestFrameOf(7, 9))).has_value());
  EXPECT_EQ((*background.await(control->inbound().next()))->header.requestID, 9u);

  background.await(deviceLink->close());
  auto end = background.await(second->inbound().next());
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(background.await(agentLink->lossReason()), "собеседник закрыл поток");
  listener->stop();
}

}  // namespace
}  // namespace qv::transport
