// The relay splice bridge at the test node's relay entries: a device's leg at the node on one side, a
// plain UDP socket standing in for the QUIC listener on the other. Datagrams both ways over UDP and over
// TCP, the fall back to TCP from a silent datagram entry and the stream preference after it, the node
// ending the stream, the refusals, the splice limit and the idle check on a hand-run clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "AgentCore/reachability/RelaySpliceBridge.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "RendezvousClient/NetworkSignalingTransport.h"
#include "RendezvousClient/RendezvousClient.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "platform/posix/UniqueFd.h"
#include "support/QuicLoopback.h"
#include "support/RendezvousNode.h"

namespace qv::agent {
namespace {

using namespace std::chrono_literals;
using concurrency::Async;
using diagnostics::DiagnosticEvent;
using platform::posix::UniqueFd;
using rendezvous::RelayEndpoint;
using rendezvous::RelayTransport;
using transport::RelayStreamLeg;
using transport::RelayToken;

// Polls until `condition` holds, for up to 20 s.
template <class Condition>
bool eventually(Condition condition) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Stands in for the QUIC listener: a UDP socket on 127.0.0.1 that remembers who wrote last.
class Listener {
 public:
  Listener() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    timeval limit{20, 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  std::uint16_t port() const { return port_; }
  std::uint16_t lastSender() const { return ntohs(from_.sin_port); }
  std::string receive() {
    char buffer[4096];
    socklen_t length = sizeof from_;
    const auto got = ::recvfrom(socket_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from_), &length);
    return got < 0 ? std::string("(nothing)") : std::string(buffer, static_cast<std::size_t>(got));
  }
  void reply(const std::string& text) { sendTo(lastSender(), text); }
  void sendTo(std::uint16_t port, const std::string& text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::sendto(socket_.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }

 private:
  UniqueFd socket_;
  std::uint16_t port_ = 0;
  sockaddr_in from_{};
};

qv::Bytes bytesOf(const std::string& text) { return qv::Bytes(std::vector<std::uint8_t>(text.begin(), text.end())); }

// Each idle wait parks until the test lets the clock run out; a cancelled wait ends at once.
struct ManualClock {
  std::mutex mutex;
  std::vector<std::pair<concurrency::CancelToken, concurrency::AsyncStream<bool>::Continuation>> waits;
  RelaySpliceBridge::Sleep sleep() {
    return [this](std::chrono::steady_clock::duration, concurrency::CancelToken token) -> Async<bool> {
      auto [stream, continuation] = concurrency::AsyncStream<bool>::makeStream();
      {
        std::lock_guard lock(mutex);
        waits.emplace_back(token, continuation);
      }
      auto passed = co_await stream.next(token);
      co_return passed.value_or(false);
    };
  }
  // Waits that were not cancelled.
  std::size_t waiting() {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::ranges::count_if(waits, [](const auto& each) { return !each.first.stop_requested(); }));
  }
  void elapse() {
    std::lock_guard lock(mutex);
    for (auto& each : waits) each.second.yield(true);
    waits.clear();
  }
};

struct Reserved {
  RelayToken token;
  RelayEndpoint udp, tcp;
};

class RelaySpliceBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificates_ = new test::NodeCertificates(); }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  static test::RendezvousNode node(const std::string& knob = "node") {
    return test::RendezvousNode(*certificates_, test::RendezvousNode::Options{knob, {}, {}, true});
  }

  Reserved reserve(const test::RendezvousNode& node) {
    domain::RendezvousEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = node.port();
    endpoint.roles.insert(domain::RendezvousRole::signaling);
    endpoint.keyFingerprint = certificates_->fingerprint();
    auto identity = std::make_shared<security::DeviceIdentity>(
        std::make_shared<security::InMemoryKeyStore>(security::SoftwareKeyPair::generate()));
    auto client = rendezvous::RendezvousClient::make(background_.executor(), domain::DeviceID{"device"}, identity,
                                                     domain::RendezvousEndpoints{{endpoint}}, transport_,
                                                     rendezvous::RendezvousClient::Timing{15s, 5s, 8s, {}, {}});
    const auto reserved = background_.await(client->reserveRelay());
    background_.await(client->disconnect());
    Reserved made{*RelayToken::make(qv::Bytes(std::vector<std::uint8_t>(16, 0x77))), {}, {}};
    EXPECT_TRUE(reserved && reserved->reserved && reserved->token && reserved->endpoints);
    if (!reserved || !reserved->token || !reserved->endpoints) return made;
    made.token = *RelayToken::make(*reserved->token);
    for (const auto& entry : *reserved->endpoints) (entry.transport == RelayTransport::udp ? made.udp : made.tcp) = entry;
    return made;
  }

  // The device's own leg: a stream leg at the node's TCP entry.
  std::shared_ptr<RelayStreamLeg> deviceLeg(const Reserved& reserved) {
    auto leg = background_.await(
        RelayStreamLeg::connect(background_.executor(), {{reserved.tcp.address, reserved.tcp.port}}, reserved.token));
    EXPECT_TRUE(leg);
    return leg ? *leg : nullptr;
  }

  std::shared_ptr<RelaySpliceBridge> bridge(RelaySpliceBridge::Sleep sleep = {}) {
    return RelaySpliceBridge::make(
        background_.executor(),
        {[this](std::string line) {
           std::lock_guard lock(mutex_);
           lines_.push_back(std::move(line));
         },
         [this](std::string title, std::vector<DiagnosticEvent::Detail>, DiagnosticEvent::Level level) -> Async<void> {
           std::lock_guard lock(mutex_);
           events_.push_back(title + " [" + std::string(qv::rawValue(level)) + "]");
           co_return;
         },
         {}, std::move(sleep), {}});
  }

  std::optional<RelayEndpoint> splice(const std::shared_ptr<RelaySpliceBridge>& bridge, const RelayToken& token,
                                      std::vector<RelayEndpoint> entries, std::uint16_t port) {
    return background_.await(bridge->splice(token, std::move(entries), port));
  }

  // A device's stream leg at the node and a splice offered both of the reservation's entries.
  struct AtTheNode {
    Reserved reserved;
    std::shared_ptr<RelayStreamLeg> device;
    concurrency::AsyncStream<qv::Bytes> fromAgent;
    std::unique_ptr<Listener> listener = std::make_unique<Listener>();
    std::shared_ptr<RelaySpliceBridge> bridge;
  };
  AtTheNode splicedAt(const test::RendezvousNode& relay) {
    auto reserved = reserve(relay);
    auto device = deviceLeg(reserved);
    auto fromAgent = device->datagrams();
    AtTheNode made{reserved, device, std::move(fromAgent), std::make_unique<Listener>(), bridge()};
    EXPECT_EQ(splice(made.bridge, reserved.token, {reserved.udp, reserved.tcp}, made.listener->port()), reserved.udp);
    return made;
  }

  std::size_t countOf(const std::vector<std::string>& list, const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(list, text));
  }
  bool logged(const std::string& line) { return countOf(lines_, line) > 0; }
  bool recorded(const std::string& event) { return countOf(events_, event) > 0; }

  static test::NodeCertificates* certificates_;
  qv::testing::BackgroundContext background_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_ =
      concurrency::BlockingIOExecutor::make(background_.executor(), "test.splice", 4);
  std::shared_ptr<rendezvous::NetworkSignalingTransport> transport_ =
      std::make_shared<rendezvous::NetworkSignalingTransport>(blocking_,
                                                              rendezvous::NetworkSignalingTransport::Options{});
  std::mutex mutex_;
  std::vector<std::string> lines_, events_;
};

test::NodeCertificates* RelaySpliceBridgeTest::certificates_ = nullptr;

std::string nextText(concurrency::AsyncStream<qv::Bytes>& stream, qv::testing::BackgroundContext& background) {
  auto next = background.await(stream.next());
  return next ? std::string(next->data.begin(), next->data.end()) : std::string("(ended)");
}

TEST_F(RelaySpliceBridgeTest, DatagramsCrossASpliceOverTheDatagramEntryBothWays) {
  const auto relay = node();
  auto at = splicedAt(relay);
  const auto& reserved = at.reserved;
  auto& device = at.device;
  auto& fromAgent = at.fromAgent;
  auto& listener = *at.listener;
  auto& made = at.bridge;
  ASSERT_TRUE(eventually([&] { return recorded("Relay: the node answered the binding [notable]"); }));
  EXPECT_TRUE(logged("relay: this side of the splice is taken by the adapter"));

  // The same token again: the splice it has, untouched.
  EXPECT_EQ(splice(made, reserved.token, {reserved.tcp}, listener.port()), reserved.udp);
  EXPECT_EQ(background_.await(made->count()), 1u);

  for (const auto* text : {"initial", "handshake"}) {
    device->send(bytesOf(text));
    EXPECT_EQ(listener.receive(), text);
  }
  EXPECT_EQ(background_.await(made->loopbackPorts()), std::vector<std::uint16_t>{listener.lastSender()});
  listener.reply("answer");
  EXPECT_EQ(nextText(fromAgent, background_), "answer");
  ASSERT_TRUE(eventually([&] { return recorded("Relay: data is flowing through the splice [notable]"); }));
  EXPECT_EQ(countOf(events_, "Relay: data is flowing through the splice [notable]"), 1u);
  // Nothing switched: the node answered within the second.
  EXPECT_FALSE(logged("relay: the node did not answer over UDP, the splice goes over TCP"));

  background_.await(made->closeAll());
  EXPECT_TRUE(background_.await(made->loopbackPorts()).empty());
  EXPECT_EQ(background_.await(made->count()), 0u);
}

// The node's datagram entry drops everything: after a second the splice goes over TCP and carries the
// session; for the next ten minutes new splices go straight to TCP, and a datagram-only offer gets none.
TEST_F(RelaySpliceBridgeTest, ASilentDatagramEntryTurnsTheSpliceToTheStreamEntry) {
  const auto relay = node("node,deaf-udp");
  auto at = splicedAt(relay);
  auto& device = at.device;
  auto& fromAgent = at.fromAgent;
  auto& listener = *at.listener;
  auto& made = at.bridge;
  ASSERT_TRUE(eventually([&] { return logged("relay: this side of the splice is taken over TCP"); }));
  EXPECT_TRUE(logged("relay: the node did not answer over UDP, the splice goes over TCP"));
  EXPECT_TRUE(eventually([&] {
    return recorded("Relay: the node did not answer over UDP, switching to the stream entry [warning]") &&
           recorded("Relay: this side of the splice is taken over TCP [notable]");
  }));
  device->send(bytesOf("over tcp"));
  EXPECT_EQ(listener.receive(), "over tcp");
  listener.reply("back over tcp");
  EXPECT_EQ(nextText(fromAgent, background_), "back over tcp");

  // One oversize note for the first datagram longer than the stream takes; it is dropped.
  listener.reply(std::string(RelayStreamLeg::maxDatagram + 1, 'X'));
  listener.reply(std::string(RelayStreamLeg::maxDatagram + 2, 'Y'));
  listener.reply("after");
  EXPECT_EQ(nextText(fromAgent, background_), "after");
  EXPECT_EQ(countOf(lines_, "relay: the service sent 1501 bytes, the path to the node takes 1500"), 1u);
  EXPECT_TRUE(eventually(
      [&] { return recorded("Relay: a datagram from the service is longer than the path to the node [warning]"); }));

  const auto second = reserve(relay);
  EXPECT_EQ(splice(made, second.token, {second.udp, second.tcp}, listener.port()), second.tcp);
  const auto third = reserve(relay);
  EXPECT_EQ(splice(made, third.token, {third.udp}, listener.port()), std::nullopt);
  EXPECT_EQ(background_.await(made->count()), 2u);
  background_.await(made->closeAll());
}

TEST_F(RelaySpliceBridgeTest, TheNodeEndingTheStreamClosesTheSplice) {
  const auto relay = node();
  const auto reserved = reserve(relay);
  auto device = deviceLeg(reserved);
  Listener listener;
  auto made = bridge();

  EXPECT_EQ(splice(made, reserved.token, {reserved.tcp}, listener.port()), reserved.tcp);
  ASSERT_TRUE(eventually([&] { return logged("relay: this side of the splice is taken over TCP"); }));
  // Only a stream entry: no switching was ever said.
  EXPECT_FALSE(recorded("Relay: the node did not answer over UDP, switching to the stream entry [warning]"));
  device->send(bytesOf("ping"));
  EXPECT_EQ(listener.receive(), "ping");

  device->close();
  EXPECT_TRUE(eventually([&] { return logged("relay: the node closed the stream of the splice"); }));
  EXPECT_EQ(background_.await(made->count()), 0u);
}

TEST_F(RelaySpliceBridgeTest, OffersThatMakeNoSplice) {
  Listener listener;
  auto made = bridge();
  const auto token = *RelayToken::make(qv::Bytes(std::vector<std::uint8_t>(16, 0x42)));
  const RelayEndpoint udp{"127.0.0.1", 9, RelayTransport::udp};
  struct Case {
    const char* what;
    std::vector<RelayEndpoint> entries;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"service port 0", {udp}, 0},
      {"no entries", {}, listener.port()},
      {"a datagram entry at port 0", {{"127.0.0.1", 0, RelayTransport::udp}}, listener.port()},
      {"a datagram entry by name", {{"relay.invalid", 3478, RelayTransport::udp}}, listener.port()},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(splice(made, token, each.entries, each.port), std::nullopt);
  }
  EXPECT_EQ(countOf(lines_, "relay: the node entry or the service port is unusable"), 2u);
  EXPECT_EQ(background_.await(made->count()), 0u);
}

// Datagram-only entries at a port that never answers: no fall back runs, so only the idle check and the
// limit end splices.
TEST_F(RelaySpliceBridgeTest, TheLimitClosesTheOldestUnusedSpliceAndTheIdleCheckTheSilentOnes) {
  Listener listener;
  Listener nodeEntry;
  ManualClock clock;
  auto made = bridge(clock.sleep());
  const RelayEndpoint entry{"127.0.0.1", nodeEntry.port(), RelayTransport::udp};
  const auto tokenOf = [](std::uint8_t fill) { return *RelayToken::make(qv::Bytes(std::vector<std::uint8_t>(16, fill))); };

  std::vector<std::uint16_t> ports;
  for (std::uint8_t index = 1; index <= 4; ++index) {
    ASSERT_EQ(splice(made, tokenOf(index), {entry}, listener.port()), entry);
    EXPECT_EQ(nodeEntry.receive().size(), transport::RelayFraming::packetLength);  // the binding, once
    const auto now = background_.await(made->loopbackPorts());
    for (const auto port : now)
      if (std::ranges::find(ports, port) == ports.end()) ports.push_back(port);
  }
  ASSERT_EQ(ports.size(), 4u);
  // The first splice carries a datagram toward the node; the second is the oldest that never did.
  listener.sendTo(ports[0], "to the node");
  EXPECT_EQ(nodeEntry.receive(), "to the node");
  ASSERT_TRUE(eventually([&] { return recorded("Relay: data is flowing through the splice [notable]"); }));

  ASSERT_EQ(splice(made, tokenOf(5), {entry}, listener.port()), entry);
  EXPECT_TRUE(logged("relay: the splice limit is reached, the oldest adapter is closed"));
  auto live = background_.await(made->loopbackPorts());
  EXPECT_EQ(live.size(), 4u);
  EXPECT_EQ(std::ranges::count(live, ports[1]), 0);
  EXPECT_EQ(std::ranges::count(live, ports[0]), 1);

  // The first window: only the splice that carried traffic is kept, for another window.
  ASSERT_TRUE(eventually([&] { return clock.waiting() == 4; }));
  clock.elapse();
  ASSERT_TRUE(eventually([&] { return background_.await(made->count()) == 1; }));
  EXPECT_EQ(background_.await(made->loopbackPorts()), std::vector<std::uint16_t>{ports[0]});
  EXPECT_TRUE(logged("relay: nobody came to the splice, the adapter is closed"));
  ASSERT_TRUE(eventually([&] { return clock.waiting() == 1; }));
  clock.elapse();
  EXPECT_TRUE(eventually([&] { return background_.await(made->count()) == 0; }));
}

TEST(RelayStreamFailureTextTest, EachFailureSaysWhatHappened) {
  namespace failure = transport::relay_stream_failure;
  const std::pair<transport::RelayStreamFailure, const char*> cases[] = {
      {failure::Refused{transport::RelayBindCode::occupied}, "the node refused the binding (occupied)"},
      {failure::Refused{transport::RelayBindCode::unknownToken}, "the node refused the binding (unknownToken)"},
      {failure::Unreachable{}, "no stream entry accepted the connection"},
      {failure::TimedOut{}, "the node did not answer in time"},
      {failure::ClosedBeforeAnswer{}, "the node closed the stream without an answer"},
      {failure::MalformedEntry{}, "the stream entries cannot be parsed"},
  };
  for (const auto& [each, text] : cases) EXPECT_EQ(relayStreamFailureText(each), text);
}

}  // namespace
}  // namespace qv::agent
