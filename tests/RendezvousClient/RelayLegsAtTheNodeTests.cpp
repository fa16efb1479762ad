// Relay legs at the test node's own entries, with tokens the client reserved there: the staggered race,
// each answer of the node, datagrams between a stream leg and a UDP leg the binder bound, the newest
// 1024 kept for a slow consumer, and the loopback adapter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Concurrency/BlockingIOExecutor.h"
#include "RendezvousClient/NetworkSignalingTransport.h"
#include "RendezvousClient/RendezvousClient.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "TransportKit/paths/NetworkSignature.h"
#include "TransportKit/paths/RelayBinder.h"
#include "TransportKit/paths/RelayStreamAdapter.h"
#include "TransportKit/paths/RelayStreamLeg.h"
#include "platform/posix/UniqueFd.h"
#include "support/QuicLoopback.h"
#include "support/RendezvousNode.h"
#include "support/PlainSockets.h"

namespace qv::rendezvous {
namespace {

using namespace std::chrono_literals;
using platform::posix::UniqueFd;
using transport::RelayAddress;
using transport::RelayBindCode;
using transport::RelayFraming;
using transport::RelayStreamLeg;
using transport::RelayStreamResult;
using transport::RelayToken;
namespace failure = transport::relay_stream_failure;

using BindResult = std::expected<std::optional<RelayBindCode>, transport::RelayBindingFailure>;

// What a reservation at the node hands out.
struct Reserved {
  RelayToken token;
  RelayAddress udp, tcp;
};

RelayToken strangerToken() { return *RelayToken::make(qv::Bytes(std::vector<std::uint8_t>(16, 0x77))); }

sockaddr_in loopbackAt(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

std::uint16_t portOf(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

void setReceiveLimit(int socket, timeval limit) {
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// A port where nothing listens: connecting is refused at once.
std::uint16_t refusingPort() {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = loopbackAt(0);
  ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return portOf(socket.get());
}

// A listener whose backlog is full: the kernel drops further connection attempts without an answer.
class SilentEntry {
 public:
  SilentEntry() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    auto address = loopbackAt(0);
    ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_.get(), 0);
    port_ = portOf(socket_.get());
    address = loopbackAt(port_);
    for (int index = 0; index < 2; ++index) {
      fillers_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      ::connect(fillers_.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
  std::vector<UniqueFd> fillers_;
};

using test::readExactly;
using test::writeAll;

std::vector<std::uint8_t> framed(const std::string& text) {
  return RelayFraming::frame(qv::Bytes(std::vector<std::uint8_t>(text.begin(), text.end())))->data;
}

// The other end of a pair, spoken with plain sockets: a TCP leg bound with the framed bind packet.
class PlainStreamLeg {
 public:
  PlainStreamLeg(const RelayAddress& entry, const RelayToken& token)
      : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    setReceiveLimit(socket_.get(), {20, 0});
    auto address = loopbackAt(entry.port);
    ::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    writeAll(socket_.get(), RelayFraming::frame(RelayFraming::encode(transport::relay_packet::Bind{token}))->data);
    std::uint8_t answer[2 + RelayFraming::packetLength];
    if (readExactly(socket_.get(), answer, sizeof answer))
      code_ = RelayFraming::decode(qv::Bytes(std::span(answer + 2, RelayFraming::packetLength)));
  }
  bool accepted() const {
    const auto* result = code_ ? std::get_if<transport::relay_packet::BindResult>(&*code_) : nullptr;
    return result && result->code == RelayBindCode::accepted;
  }
  int socket() const { return socket_.get(); }
  std::string nextDatagram() {
    std::uint8_t header[2];
    if (!readExactly(socket_.get(), header, 2)) return "(ended)";
    std::string datagram(static_cast<std::size_t>((header[0] << 8) | header[1]), '\0');
    if (!readExactly(socket_.get(), reinterpret_cast<std::uint8_t*>(datagram.data()), datagram.size()))
      return "(ended)";
    return datagram;
  }
  void close() { socket_ = UniqueFd(); }

 private:
  UniqueFd socket_;
  std::optional<transport::RelayPacket> code_;
};

// A UDP socket on the loopback address at `port` (0: any), connected to `peer` when given.
UniqueFd udpSocket(std::uint16_t port, std::uint16_t peer = 0) {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  auto address = loopbackAt(port);
  ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (peer != 0) {
    address = loopbackAt(peer);
    ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  setReceiveLimit(socket.get(), {20, 0});
  return socket;
}

void sendText(int socket, const std::string& text) { ::send(socket, text.data(), text.size(), 0); }

std::string receiveText(int socket) {
  char buffer[4096];
  const auto got = ::recv(socket, buffer, sizeof buffer, 0);
  return got < 0 ? std::string("(nothing)") : std::string(buffer, static_cast<std::size_t>(got));
}

// Whether a TCP socket from local port `local` to `remote` is still open on its side (every socket of
// this network namespace is listed, each from its own side).
bool openConnection(std::uint16_t local, std::uint16_t remote) {
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    const auto port = [](const std::string& endpoint) {
      return std::stoul(endpoint.substr(endpoint.find(':') + 1), nullptr, 16);
    };
    // Established, or the peer ended and this side has not closed yet.
    if (port(from) == local && port(to) == remote && (state == "01" || state == "08")) return true;
  }
  return false;
}

std::uint16_t recordedPort(const std::string& line) {
  const auto at = line.find("\"port\": ");
  return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoul(line.substr(at + 8)));
}

class RelayLegsAtTheNodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new test::NodeCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  static test::RendezvousNode node(const std::string& knob = "node") {
    return test::RendezvousNode(*certificates_, test::RendezvousNode::Options{knob, {}, {}, true});
  }

  std::optional<RelayReservation> reservation(const test::RendezvousNode& node) {
    domain::RendezvousEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = node.port();
    endpoint.roles.insert(domain::RendezvousRole::signaling);
    endpoint.keyFingerprint = certificates_->fingerprint();
    auto identity = std::make_shared<security::DeviceIdentity>(
        std::make_shared<security::InMemoryKeyStore>(security::SoftwareKeyPair::generate()));
    auto client = RendezvousClient::make(background_.executor(), domain::DeviceID{"agent"}, identity,
                                         domain::RendezvousEndpoints{{endpoint}}, transport_,
                                         RendezvousClient::Timing{15s, 5s, 8s, {}, {}});
    auto reserved = background_.await(client->reserveRelay());
    background_.await(client->disconnect());
    return reserved;
  }

  // A fresh reservation; its entries are the node's UDP and TCP entries.
  Reserved reserve(const test::RendezvousNode& node) {
    const auto reserved = reservation(node);
    EXPECT_TRUE(reserved && reserved->reserved && reserved->token && reserved->endpoints);
    Reserved made{strangerToken(), {}, {}};
    if (!reserved || !reserved->token || !reserved->endpoints) return made;
    made.token = *RelayToken::make(*reserved->token);
    for (const auto& entry : *reserved->endpoints)
      (entry.transport == RelayTransport::udp ? made.udp : made.tcp) = RelayAddress{entry.address, entry.port};
    return made;
  }

  RelayStreamResult connect(std::vector<RelayAddress> entries, const RelayToken& token,
                            std::chrono::nanoseconds deadline = RelayStreamLeg::defaultDeadline) {
    return background_.await(RelayStreamLeg::connect(background_.executor(), std::move(entries), token,
                                                     RelayStreamLeg::defaultStagger, deadline));
  }

  BindResult bindUdp(
      const Reserved& reserved, const RelayToken& token, std::uint16_t from) {
    return background_.await(
        transport::RelayBinder::bind(blocking_, token, reserved.udp, {"127.0.0.1", from}, true));
  }

  static test::NodeCertificates* certificates_;
  qv::testing::BackgroundContext background_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(background_.executor(), "test.relay", 4);
  std::shared_ptr<NetworkSignalingTransport> transport_ =
      std::make_shared<NetworkSignalingTransport>(blocking_, NetworkSignalingTransport::Options{});
};

test::NodeCertificates* RelayLegsAtTheNodeTest::certificates_ = nullptr;

TEST_F(RelayLegsAtTheNodeTest, TheRaceBindsAtTheFirstEntryThatConnects) {
  const auto relay = node();
  const SilentEntry silent;
  // Refusing at 0 s, silent at 0.25 s, the node's entry at 0.5 s: the third wins, after two staggers.
  const auto first = reserve(relay);
  const auto began = std::chrono::steady_clock::now();
  auto leg = connect({{"127.0.0.1", refusingPort()}, {"127.0.0.1", silent.port()}, first.tcp}, first.token);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(leg);
  EXPECT_EQ((*leg)->entry(), first.tcp);
  EXPECT_GE(took, 2 * RelayStreamLeg::defaultStagger);
  ASSERT_EQ(relay.recorded("bind").size(), 1u);
  EXPECT_NE(relay.recorded("bind")[0].find(R"("code": 0)"), std::string::npos);
  (*leg)->close();

  // The second entry wins at 0.25 s: the third is never started, not even after its turn would have come
  // (the next race takes at least 0.5 s).
  const auto second = reserve(relay);
  auto early = connect({{"127.0.0.1", silent.port()}, second.tcp, second.tcp}, second.token);
  ASSERT_TRUE(early);
  const auto third = reserve(relay);
  auto late = connect({{"127.0.0.1", refusingPort()}, {"127.0.0.1", silent.port()}, third.tcp}, third.token);
  ASSERT_TRUE(late);
  EXPECT_EQ(relay.recorded("leg").size(), 3u);
  (*early)->close();
  (*late)->close();
}

TEST_F(RelayLegsAtTheNodeTest, EachAnswerOfTheNode) {
  {
    const auto relay = node();
    const auto reserved = reserve(relay);
    EXPECT_EQ(connect({reserved.tcp}, strangerToken()),
              RelayStreamResult(std::unexpected(failure::Refused{RelayBindCode::unknownToken})));
    EXPECT_EQ(bindUdp(reserved, strangerToken(), 0), BindResult(RelayBindCode::unknownToken));
  }
  struct Case {
    const char* knob;
    std::chrono::nanoseconds deadline;
    transport::RelayStreamFailure stream;
    std::optional<RelayBindCode> udp;
  };
  const Case cases[] = {
      {"node,half-tcp,silent-udp", 4s, failure::ClosedBeforeAnswer{}, std::nullopt},
      {"node,silent-tcp", 500ms, failure::TimedOut{}, RelayBindCode::accepted},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.knob);
    const auto relay = node(each.knob);
    const auto reserved = reserve(relay);
    EXPECT_EQ(connect({reserved.tcp}, reserved.token, each.deadline),
              RelayStreamResult(std::unexpected(each.stream)));
    EXPECT_EQ(bindUdp(reserved, reserved.token, 0), BindResult(each.udp));
  }

  const auto refusing = node("node,no-relay");
  const auto refused = reservation(refusing);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->reserved);
  EXPECT_EQ(refused->reason, RelayReservation::Refusal::unavailable);
}

// A UDP leg the binder bound and a stream leg share a token: datagrams cross the node both ways, the
// largest the stream leg sends arrives whole, a larger one never leaves, and a third leg is refused.
TEST_F(RelayLegsAtTheNodeTest, AStreamLegAndABoundUdpLegCarryDatagramsBothWays) {
  const auto relay = node();
  const auto reserved = reserve(relay);
  const auto port = transport::ReservedPort::pick();
  ASSERT_TRUE(port);
  EXPECT_EQ(bindUdp(reserved, reserved.token, *port), BindResult(RelayBindCode::accepted));
  // The binder closed its socket; the UDP leg's datagrams now reach this one at the same port.
  const auto udp = udpSocket(*port, reserved.udp.port);

  auto connected = connect({reserved.tcp}, reserved.token);
  ASSERT_TRUE(connected);
  auto leg = *connected;
  auto datagrams = leg->datagrams();

  const std::string largest(RelayStreamLeg::maxDatagram, 'L');
  EXPECT_TRUE(leg->send(qv::Bytes(std::vector<std::uint8_t>(largest.begin(), largest.end()))));
  EXPECT_EQ(receiveText(udp.get()), largest);
  EXPECT_FALSE(leg->send(qv::Bytes(std::vector<std::uint8_t>(RelayStreamLeg::maxDatagram + 1, 'X'))));
  EXPECT_EQ(leg->droppedCount(), 1);
  EXPECT_TRUE(leg->send(qv::Bytes{}));
  EXPECT_EQ(receiveText(udp.get()), "");
  EXPECT_TRUE(leg->send(qv::Bytes{'e', 'n', 'd'}));
  EXPECT_EQ(receiveText(udp.get()), "end");

  sendText(udp.get(), "back");
  EXPECT_EQ(background_.await(datagrams.next()), (qv::Bytes{'b', 'a', 'c', 'k'}));

  EXPECT_EQ(connect({reserved.tcp}, reserved.token),
            RelayStreamResult(std::unexpected(failure::Refused{RelayBindCode::occupied})));
  EXPECT_EQ(bindUdp(reserved, reserved.token, 0), BindResult(RelayBindCode::occupied));
  leg->close();
}

TEST_F(RelayLegsAtTheNodeTest, ASlowConsumerReadsOnlyTheNewest1024) {
  const auto relay = node();
  const auto reserved = reserve(relay);
  auto connected = connect({reserved.tcp}, reserved.token);
  ASSERT_TRUE(connected);
  auto leg = *connected;
  const auto legPort = recordedPort(relay.recorded("leg").at(0));
  auto datagrams = leg->datagrams();

  // The partner sends 1100 datagrams and leaves; the node passes them on and ends the pair.
  constexpr std::uint16_t count = 1100;
  PlainStreamLeg partner(reserved.tcp, reserved.token);
  ASSERT_TRUE(partner.accepted());
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t index = 0; index < count; ++index)
    bytes.insert(bytes.end(), {0, 2, static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)});
  writeAll(partner.socket(), bytes);
  partner.close();
  // The leg closes its socket only after it handed on everything it read.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (openConnection(legPort, reserved.tcp.port) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(openConnection(legPort, reserved.tcp.port));

  std::vector<std::uint16_t> values;
  while (auto datagram = background_.await(datagrams.next()))
    values.push_back(static_cast<std::uint16_t>((datagram->data.at(0) << 8) | datagram->data.at(1)));
  ASSERT_EQ(values.size(), static_cast<std::size_t>(RelayStreamLeg::keptDatagrams));
  for (std::size_t index = 0; index < values.size(); ++index)
    ASSERT_EQ(values[index], count - RelayStreamLeg::keptDatagrams + static_cast<std::int64_t>(index));
}

TEST_F(RelayLegsAtTheNodeTest, AnAdapterServesItsFirstLocalSenderThroughTheNode) {
  const auto relay = node();
  const auto reserved = reserve(relay);
  auto leg = connect({reserved.tcp}, reserved.token);
  ASSERT_TRUE(leg);
  auto opened = background_.await(transport::RelayStreamAdapter::open(background_.executor(), *leg));
  ASSERT_TRUE(opened);
  auto adapter = *opened;
  PlainStreamLeg partner(reserved.tcp, reserved.token);
  ASSERT_TRUE(partner.accepted());

  const auto first = udpSocket(0, adapter->port());
  const auto second = udpSocket(0, adapter->port());
  sendText(first.get(), "one");
  EXPECT_EQ(partner.nextDatagram(), "one");
  writeAll(partner.socket(), framed("back"));
  EXPECT_EQ(receiveText(first.get()), "back");
  sendText(second.get(), "two");
  sendText(first.get(), "");
  sendText(first.get(), "three");
  EXPECT_EQ(partner.nextDatagram(), "three");
  writeAll(partner.socket(), framed("again"));
  EXPECT_EQ(receiveText(first.get()), "again");
  setReceiveLimit(second.get(), {0, 200'000});
  EXPECT_EQ(receiveText(second.get()), "(nothing)");

  // The partner leaves, the node ends the pair, and the adapter closes its port.
  partner.close();
  EXPECT_TRUE(test::refusedByClosedPort(first.get()));
  adapter->close();
}

}  // namespace
}  // namespace qv::rendezvous
