// Punch packets, the puncher's targets, refusals, errors and cancellation over a recording source, packets
// from the QUIC listener's own socket beside a connecting client, and packets through a NAT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <future>
#include <mutex>

#include "Concurrency/BlockingIOExecutor.h"
#include "TransportKit/paths/HolePuncher.h"
#include "support/NatNamespaces.h"
#include "TransportKit/quic/QuicListener.h"
#include "platform/posix/UniqueFd.h"
#include "support/QuicLoopback.h"
#include "support/TestCertificates.h"

namespace qv::transport {
namespace {

using namespace std::chrono_literals;
using platform::posix::UniqueFd;

NetworkCandidate candidate(const char* address, std::uint16_t port) {
  const bool v6 = std::string_view(address).find(':') != std::string_view::npos;
  return NetworkCandidate{CandidateKind::local, v6 ? AddressFamily::ipv6 : AddressFamily::ipv4, address,
                          port};
}

TEST(PunchPacket, BytesAndParsing) {
  EXPECT_EQ(PunchPacket{0}.bytes(), (qv::Bytes{0x00, 0x52, 0x44, 0x50, 0x01, 0x01, 0x00, 0x00}));
  EXPECT_EQ(PunchPacket{7}.bytes(), (qv::Bytes{0x00, 0x52, 0x44, 0x50, 0x01, 0x01, 0x00, 0x07}));
  EXPECT_EQ(PunchPacket::parse(PunchPacket{300}.bytes()), PunchPacket{300});
  const qv::Bytes refused[] = {
      {0x00, 0x52, 0x44, 0x50, 0x01, 0x01, 0x00, 0x00, 0x00},
      {0x01, 0x52, 0x44, 0x50, 0x01, 0x01, 0x00, 0x00},
      {0x00, 0x52, 0x44, 0x50, 0x01, 0x02, 0x00, 0x00},
      {0x00, 0x52, 0x44, 0x50, 0x02, 0x01, 0x00, 0x00},
      {},
  };
  for (const auto& bytes : refused) EXPECT_FALSE(PunchPacket::parse(bytes));
}

// Records what the puncher sends; answers every send with `error` and stops `stop` after `stopAfter` sends.
struct RecordingSource {
  std::mutex mutex;
  std::vector<std::pair<SocketAddress, qv::Bytes>> sent;
  std::function<int(const SocketAddress&)> error = [](const SocketAddress&) { return 0; };
  std::stop_source stop;
  std::size_t stopAfter = SIZE_MAX;

  PunchSource source(std::uint16_t port = 40000) {
    auto send = [this](SocketAddress to, qv::Bytes datagram) -> concurrency::Async<int> {
      std::lock_guard lock(mutex);
      const int result = error(to);
      sent.emplace_back(std::move(to), std::move(datagram));
      if (sent.size() == stopAfter) stop.request_stop();
      co_return result;
    };
    return PunchSource{port, std::move(send)};
  }
};

class HolePuncherTest : public ::testing::Test {
 protected:
  PunchReport punch(PunchPlan plan, PunchSource source, std::vector<NetworkCandidate> toward,
                    AddressMapping mapping, concurrency::CancelToken token = {}) {
    return background_.await(HolePuncher::make(plan)->punch(blocking_, std::move(source), std::move(toward),
                                                            mapping, std::move(token)));
  }

  qv::testing::BackgroundContext background_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(background_.executor(), "test.punch", 2);
};

TEST_F(HolePuncherTest, TargetsAndRefusals) {
  const PunchPlan twoRounds{1ms, 2};
  const auto v4 = candidate("127.0.0.1", 9);
  const auto v6 = candidate("::1", 9);
  struct Case {
    const char* name;
    PunchPlan plan;
    std::vector<NetworkCandidate> candidates;
    AddressMapping mapping;
    std::vector<NetworkCandidate> targets;
    std::int64_t rounds;
    std::int64_t sent;
    std::optional<PunchRefusal> refusal;
  };
  const Case cases[] = {
      {"every port 0",
       twoRounds,
       {candidate("127.0.0.1", 0), candidate("::1", 0)},
       AddressMapping::endpointIndependent,
       {},
       0,
       0,
       PunchRefusal::noCandidates},
      {"IPv4 behind a per-destination mapping",
       twoRounds,
       {v4},
       AddressMapping::endpointDependent,
       {},
       0,
       0,
       PunchRefusal::endpointDependentMapping},
      {"only IPv6 behind a per-destination mapping",
       twoRounds,
       {v4, v6},
       AddressMapping::endpointDependent,
       {v6},
       2,
       2,
       std::nullopt},
      {"an undetermined mapping permits IPv4",
       twoRounds,
       {v4},
       AddressMapping::undetermined,
       {v4},
       2,
       2,
       std::nullopt},
      {"no rounds",
       PunchPlan{1ms, 0},
       {v4},
       AddressMapping::endpointIndependent,
       {v4},
       0,
       0,
       PunchRefusal::noRoute},
      {"a host name never resolves",
       twoRounds,
       {candidate("localhost", 9)},
       AddressMapping::endpointIndependent,
       {candidate("localhost", 9)},
       2,
       0,
       PunchRefusal::noRoute},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    RecordingSource recorder;
    const auto report = punch(each.plan, recorder.source(), each.candidates, each.mapping);
    EXPECT_EQ(report.targets, each.targets);
    EXPECT_EQ(report.rounds, each.rounds);
    EXPECT_EQ(report.sent, each.sent);
    EXPECT_EQ(report.refusal, each.refusal);
    EXPECT_FALSE(report.firstErrno);
    EXPECT_EQ(recorder.sent.size(), static_cast<std::size_t>(each.sent));
  }
  EXPECT_FALSE(HolePuncher::make(PunchPlan{1ms, -1}));
}

TEST_F(HolePuncherTest, RoundsCarryTheirNumberToEveryTarget) {
  RecordingSource recorder;
  const auto report =
      punch(PunchPlan::standard(), recorder.source(), {candidate("127.0.0.1", 4000), candidate("::1", 4001)},
            AddressMapping::endpointIndependent);
  EXPECT_EQ(report.sent, 16);
  EXPECT_EQ(report.rounds, 8);
  EXPECT_TRUE(report.didSend());
  EXPECT_GE(report.elapsed, 280ms);
  ASSERT_EQ(recorder.sent.size(), 16u);
  for (std::size_t index = 0; index < 16; ++index) {
    const auto& [to, datagram] = recorder.sent[index];
    EXPECT_EQ(PunchPacket::parse(datagram), PunchPacket{static_cast<std::uint16_t>(index / 2)});
    EXPECT_EQ(to.port, index % 2 == 0 ? 4000 : 4001);
    EXPECT_EQ(to.address.size(), index % 2 == 0 ? 4u : 16u);
  }
}

TEST_F(HolePuncherTest, ErrorsShowOnlyWhenNothingLeft) {
  RecordingSource refusing;
  refusing.error = [](const SocketAddress&) { return EADDRINUSE; };
  const auto refused = punch(PunchPlan{1ms, 2}, refusing.source(), {candidate("127.0.0.1", 4000)},
                             AddressMapping::endpointIndependent);
  EXPECT_EQ(refused.sent, 0);
  EXPECT_EQ(refused.refusal, std::nullopt);
  EXPECT_EQ(refused.firstErrno, EADDRINUSE);
  // One target of two refused: something left, so no error number.
  RecordingSource half;
  half.error = [](const SocketAddress& to) { return to.address.size() == 4 ? ENETUNREACH : 0; };
  const auto partly =
      punch(PunchPlan{1ms, 2}, half.source(), {candidate("127.0.0.1", 4000), candidate("::1", 4000)},
            AddressMapping::endpointIndependent);
  EXPECT_EQ(partly.sent, 2);
  EXPECT_FALSE(partly.firstErrno);
}

TEST_F(HolePuncherTest, CancellationStopsBeforeARoundOrDuringAPause) {
  RecordingSource before;
  before.stop.request_stop();
  const auto none = punch(PunchPlan::standard(), before.source(), {candidate("127.0.0.1", 4000)},
                          AddressMapping::endpointIndependent, before.stop.get_token());
  EXPECT_EQ(none.rounds, 0);
  EXPECT_EQ(none.targets.size(), 1u);
  EXPECT_EQ(none.refusal, PunchRefusal::noRoute);
  // Stopped while the fourth round sends: the pause after it ends the punch.
  RecordingSource fourth;
  fourth.stopAfter = 4;
  const auto four = punch(PunchPlan{20ms, 8}, fourth.source(), {candidate("127.0.0.1", 4000)},
                          AddressMapping::endpointIndependent, fourth.stop.get_token());
  EXPECT_EQ(four.rounds, 4);
  EXPECT_EQ(four.sent, 4);
  EXPECT_EQ(four.refusal, std::nullopt);
}

// A UDP socket on `host` that gives up a receive after 20 s.
UniqueFd receiver(int family, const char* host, std::uint16_t& port) {
  UniqueFd socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &v4->sin_addr);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, host, &v6->sin6_addr);
    length = sizeof *v6;
  }
  ::bind(socket.get(), reinterpret_cast<sockaddr*>(&storage), length);
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&storage), &length);
  port = ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  timeval limit{20, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return socket;
}

struct Received {
  std::vector<std::uint16_t> sequences;
  std::vector<std::uint16_t> sourcePorts;
  std::string sourceAddress;
};

Received receiveEight(int socket) {
  Received received;
  for (int index = 0; index < 8; ++index) {
    std::uint8_t buffer[64];
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const auto count =
        ::recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (count <= 0) break;
    const auto packet = PunchPacket::parse(qv::Bytes(std::span(buffer, static_cast<std::size_t>(count))));
    if (!packet) continue;
    received.sequences.push_back(packet->sequence);
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
      received.sourcePorts.push_back(ntohs(v4->sin_port));
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
      received.sourcePorts.push_back(ntohs(v6->sin6_port));
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    received.sourceAddress = text;
  }
  return received;
}

const std::vector<std::uint16_t> zeroToSeven{0, 1, 2, 3, 4, 5, 6, 7};

std::shared_ptr<quic::QuicListener> makeListener(qv::testing::BackgroundContext& background,
                                                 const qv::testing::TestIdentity& agent,
                                                 const qv::testing::TestIdentity& device) {
  quic::ListenerConfig config;
  config.identity = agent.identity;
  config.decide = [key = device.publicKey](std::span<const std::uint8_t> offered) {
    return qv::Bytes(offered) == key;
  };
  return *quic::QuicListener::make(background.executor(), config);
}

TEST(HolePunchingFromTheListener, PacketsLeaveFromItsPortWhileAClientConnects) {
  qv::testing::BackgroundContext background;
  auto blocking = concurrency::BlockingIOExecutor::make(background.executor(), "test.punch", 2);
  auto agent = qv::testing::makeTestIdentity(qv::testing::TestKeyKind::p256, "agent");
  auto device = qv::testing::makeTestIdentity(qv::testing::TestKeyKind::p256, "device");
  auto listener = makeListener(background, agent, device);
  std::uint16_t sinkPort = 0;
  const auto sink = receiver(AF_INET, "127.0.0.1", sinkPort);

  quic::ClientConfig clientConfig;
  clientConfig.identity = device.identity;
  clientConfig.pinnedAgentKey = agent.publicKey;
  auto client =
      quic::makeClientConnection(background.executor(), "127.0.0.1", listener->port(), clientConfig);
  std::promise<bool> settled;
  std::once_flag once;
  client->setStateHandler([&](ConnectionState state) {
    if (std::holds_alternative<ConnectionStateCase::ready>(state))
      std::call_once(once, [&] { settled.set_value(true); });
    if (std::holds_alternative<ConnectionStateCase::failed>(state))
      std::call_once(once, [&] { settled.set_value(false); });
  });
  auto punching = std::async(std::launch::async, [&] {
    return background.await(HolePuncher::standard().punch(blocking, PunchSource::of(listener),
                                                          {candidate("127.0.0.1", sinkPort)},
                                                          AddressMapping::endpointIndependent));
  });
  client->start();
  const auto received = receiveEight(sink.get());
  const auto report = punching.get();
  EXPECT_EQ(report.sent, 8);
  EXPECT_EQ(report.rounds, 8);
  EXPECT_EQ(report.refusal, std::nullopt);
  EXPECT_FALSE(report.firstErrno);
  EXPECT_EQ(received.sequences, zeroToSeven);
  EXPECT_EQ(received.sourcePorts, std::vector<std::uint16_t>(8, listener->port()));
  auto ready = settled.get_future();
  ASSERT_EQ(ready.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(ready.get());
  EXPECT_EQ(listener->statistics().droppedDatagrams, 0u);
  client->cancel();

  // A listener that has stopped sends nothing and says why.
  listener->stop();
  const auto closed =
      background.await(HolePuncher::make(PunchPlan{1ms, 1})
                           ->punch(blocking, PunchSource::of(listener), {candidate("127.0.0.1", sinkPort)},
                                   AddressMapping::endpointIndependent));
  EXPECT_EQ(closed.sent, 0);
  EXPECT_EQ(closed.refusal, std::nullopt);
  EXPECT_EQ(closed.firstErrno, EBADF);
}

TEST(HolePunchingThroughANat, PacketsReachAPeerBehindTheRouter) {
  if (const auto reason = testing::NatNamespaces::unavailable()) GTEST_SKIP() << *reason;
  testing::NatNamespaces nat(testing::NatNamespaces::Mapping::endpointIndependent);
  ASSERT_FALSE(nat.failure()) << "setting up the namespaces failed at: " << *nat.failure();
  UniqueFd peer;
  std::uint16_t peerPort = 0;
  nat.inPeer([&] { peer = receiver(AF_INET, testing::NatNamespaces::peerAddress, peerPort); });
  {
    qv::testing::BackgroundContext background;
    auto blocking = concurrency::BlockingIOExecutor::make(background.executor(), "test.punch", 2);
    auto agent = qv::testing::makeTestIdentity(qv::testing::TestKeyKind::p256, "agent");
    auto device = qv::testing::makeTestIdentity(qv::testing::TestKeyKind::p256, "device");
    auto listener = makeListener(background, agent, device);
    auto punching = std::async(std::launch::async, [&] {
      return background.await(HolePuncher::standard().punch(
          blocking, PunchSource::of(listener),
          {candidate("2001:db8::1", 4000), candidate(testing::NatNamespaces::peerAddress, peerPort)},
          AddressMapping::endpointIndependent));
    });
    const auto received = receiveEight(peer.get());
    const auto report = punching.get();
    EXPECT_EQ(report.sent, 8);
    EXPECT_EQ(received.sequences, zeroToSeven);
    EXPECT_EQ(received.sourceAddress, testing::NatNamespaces::routerOutside);
    // Masquerading keeps the port where it is free: one mapping for every packet.
    ASSERT_EQ(received.sourcePorts.size(), 8u);
    EXPECT_EQ(received.sourcePorts, std::vector<std::uint16_t>(8, received.sourcePorts.front()));

    // No IPv6 route leaves this side.
    const auto unrouted =
        background.await(HolePuncher::make(PunchPlan{1ms, 2})
                             ->punch(blocking, PunchSource::of(listener), {candidate("2001:db8::1", 4000)},
                                     AddressMapping::endpointIndependent));
    EXPECT_EQ(unrouted.refusal, PunchRefusal::noRoute);
    EXPECT_EQ(unrouted.rounds, 2);
    EXPECT_FALSE(unrouted.firstErrno);
    listener->stop();
  }
  peer = UniqueFd();
}

}  // namespace
}  // namespace qv::transport
