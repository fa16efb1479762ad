// Path viability from the local address: the interface table, rtnetlink parsing, a connection whose path
// follows its address, and the monitor against a real interface in a private network namespace.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "FakeConnection.h"
#include "support/QuicLoopback.h"
#include "support/TestCertificates.h"
#include "TransportKit/PathViability.h"
#include "TransportKit/quic/QuicListener.h"

namespace qv::transport {
namespace {

using namespace InterfaceEventCase;
using Address = std::vector<std::uint8_t>;

const Address lan{192, 168, 1, 20};
const Address otherLan{192, 168, 1, 21};
const Address mappedLan{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 20};
const Address globalV6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Address loopbackV4{127, 0, 0, 1};
const Address loopbackV6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Address anyV4{0, 0, 0, 0};

TEST(PathViabilityTests, AnAddressIsViableWhileAnInterfaceThatIsUpHoldsIt) {
  const std::vector<InterfaceEvent> up{linkChanged{2, true}, addressAdded{2, lan}, addressAdded{2, globalV6}};
  struct Case {
    const char* name;
    std::vector<InterfaceEvent> then;
    Address local;
    bool viable;
  };
  const std::vector<Case> cases{
      {"held and up", {}, lan, true},
      {"IPv4-mapped form", {}, mappedLan, true},
      {"IPv6 held", {}, globalV6, true},
      {"never held", {}, otherLan, false},
      {"address removed", {addressRemoved{2, lan}}, lan, false},
      {"removed in mapped form", {addressRemoved{2, mappedLan}}, lan, false},
      {"other address removed", {addressRemoved{2, globalV6}}, lan, true},
      {"interface down", {linkChanged{2, false}}, lan, false},
      {"interface back up", {linkChanged{2, false}, linkChanged{2, true}}, lan, true},
      {"interface removed", {linkRemoved{2}}, globalV6, false},
      {"moved to another interface", {addressRemoved{2, lan}, linkChanged{3, true}, addressAdded{3, lan}}, lan, true},
      {"on an interface that never came up", {addressRemoved{2, lan}, addressAdded{3, lan}}, lan, false},
      {"removal on the wrong interface", {addressRemoved{3, lan}}, lan, true},
      {"loopback with nothing held", {linkRemoved{2}}, loopbackV4, true},
      {"IPv6 loopback", {linkRemoved{2}}, loopbackV6, true},
      {"unspecified", {linkRemoved{2}}, anyV4, true},
  };
  for (const auto& test : cases) {
    InterfaceTable table;
    for (const auto& event : up) table.apply(event);
    for (const auto& event : test.then) table.apply(event);
    EXPECT_EQ(table.isViable(test.local), test.viable) << test.name;
  }
}

// One rtnetlink message: header, fixed part, then attributes.
struct MessageBuilder {
  std::vector<std::uint8_t> bytes;

  template <class Fixed>
  void message(std::uint16_t type, const Fixed& fixed, const std::vector<std::pair<std::uint16_t, Address>>& attributes = {}) {
    std::vector<std::uint8_t> body(NLMSG_ALIGN(sizeof(Fixed)));
    std::memcpy(body.data(), &fixed, sizeof(Fixed));
    for (const auto& [kind, value] : attributes) {
      rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(value.size())), kind};
      const std::size_t at = body.size();
      body.resize(at + RTA_ALIGN(attribute.rta_len));
      std::memcpy(body.data() + at, &attribute, sizeof attribute);
      std::memcpy(body.data() + at + RTA_LENGTH(0), value.data(), value.size());
    }
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body.size()));
    header.nlmsg_type = type;
    const std::size_t at = bytes.size();
    bytes.resize(at + NLMSG_ALIGN(header.nlmsg_len));
    std::memcpy(bytes.data() + at, &header, sizeof header);
    std::memcpy(bytes.data() + at + NLMSG_LENGTH(0), body.data(), body.size());
  }
};

TEST(PathViabilityTests, RouteMessagesBecomeInterfaceEvents) {
  MessageBuilder buffer;
  ifinfomsg running{};
  running.ifi_index = 4;
  running.ifi_flags = IFF_UP | IFF_RUNNING;
  buffer.message(RTM_NEWLINK, running);
  ifinfomsg noCarrier = running;
  noCarrier.ifi_flags = IFF_UP;
  buffer.message(RTM_NEWLINK, noCarrier);
  buffer.message(RTM_DELLINK, running);
  ifaddrmsg address{};
  address.ifa_family = AF_INET;
  address.ifa_index = 4;
  // Point-to-point: IFA_ADDRESS names the far end, IFA_LOCAL this side.
  buffer.message(RTM_NEWADDR, address, {{IFA_ADDRESS, otherLan}, {IFA_LOCAL, lan}});
  address.ifa_family = AF_INET6;
  buffer.message(RTM_DELADDR, address, {{IFA_ADDRESS, globalV6}});
  buffer.message(RTM_NEWADDR, address);  // no address at all: nothing to report
  buffer.message(RTM_NEWROUTE, address);  // not ours
  // A truncated message at the end is left alone.
  buffer.bytes.insert(buffer.bytes.end(), {0x40, 0, 0, 0, RTM_NEWLINK, 0});

  const std::vector<InterfaceEvent> expected{linkChanged{4, true}, linkChanged{4, false}, linkRemoved{4},
                                             addressAdded{4, lan}, addressRemoved{4, globalV6}};
  EXPECT_EQ(parseRouteMessages(buffer.bytes), expected);
}

ConnectionState connectClientState(LinkConnection& connection) {
  qv::testing::StateLatch latch;
  latch.attach(connection);
  connection.start();
  return latch.wait();
}

// What a connection told its link about the path, in order.
struct ViabilityLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<bool> reports;

  std::function<void(bool)> handler() {
    return [this](bool viable) {
      std::lock_guard lock(mutex);
      reports.push_back(viable);
      changed.notify_all();
    };
  }
  std::vector<bool> taken() {
    std::lock_guard lock(mutex);
    std::vector<bool> all(reports.begin(), reports.end());
    reports.clear();
    return all;
  }
  std::optional<bool> next() {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return !reports.empty(); })) return std::nullopt;
    const bool viable = reports.front();
    reports.pop_front();
    return viable;
  }
};

TEST(PathViabilityTests, AConnectionsPathFollowsItsLocalAddress) {
  auto monitor = AddressViabilityMonitor::simulated({linkChanged{2, true}, addressAdded{2, lan}});
  auto inner = std::make_shared<testing::FakeConnection>();
  inner->setLocal(SocketAddress{lan, 4433});
  auto connection = watchingLocalAddress(inner, monitor);
  ViabilityLog log;
  connection->setStateHandler([](ConnectionState) {});
  connection->setViabilityHandler(log.handler());
  connection->start();
  inner->reportViability(true);
  EXPECT_EQ(log.taken(), std::vector<bool>{true});

  monitor->apply({addressRemoved{2, lan}});
  inner->reportViability(true);  // the connection still thinks so; the address says otherwise
  monitor->apply({addressAdded{2, lan}});
  monitor->apply({linkChanged{2, false}});
  inner->reportViability(false);
  monitor->apply({linkChanged{2, true}});  // still down by the connection's word
  inner->reportViability(true);
  EXPECT_EQ(log.taken(), (std::vector<bool>{false, false, true, false, false, true}));

  // Once the connection is over nothing more is reported for its address.
  connection->cancel();
  monitor->apply({addressRemoved{2, lan}});
  EXPECT_EQ(log.taken(), std::vector<bool>{});
}

TEST(PathViabilityTests, ALoopbackConnectionStaysViable) {
  auto monitor = AddressViabilityMonitor::simulated({});
  for (const auto& local : {loopbackV4, loopbackV6}) {
    auto inner = std::make_shared<testing::FakeConnection>();
    inner->setLocal(SocketAddress{local, 1});
    auto connection = watchingLocalAddress(inner, monitor);
    ViabilityLog log;
    connection->setStateHandler([](ConnectionState) {});
    connection->setViabilityHandler(log.handler());
    connection->start();
    inner->reportViability(true);
    monitor->apply({linkChanged{1, false}, linkRemoved{1}});
    EXPECT_EQ(log.taken(), std::vector<bool>{true});
  }
}

// Moves the calling thread into a new network namespace with a veth pair, 10.98.0.1 on its `qva` end.
// Sockets the thread makes belong to that namespace, and so do the `ip` commands it runs.
std::string enterNamespaceWithVeth() {
  if (::unshare(CLONE_NEWNET) != 0) return "no private network namespace (needs root)";
  if (std::system("ip link add qva type veth peer name qvb 2>/dev/null && ip link set qvb up && "
                  "ip link set qva up && ip addr add 10.98.0.1/24 dev qva && ip link set lo up") != 0) {
    return "no veth interface";
  }
  return {};
}

TEST(PathViabilityTests, RemovingTheInterfacesAddressMakesThePathNotViable) {
  qv::testing::BackgroundContext background;
  std::string skipped;
  ViabilityLog log, loopback;
  std::vector<std::optional<bool>> seen;
  std::thread inNamespace([&] {
    skipped = enterNamespaceWithVeth();
    if (!skipped.empty()) return;
    auto monitor = AddressViabilityMonitor::make(background.executor());
    auto watch = monitor->watch(SocketAddress{{10, 98, 0, 1}, 1}, log.handler());
    auto loopbackWatch = monitor->watch(SocketAddress{loopbackV4, 1}, loopback.handler());
    seen.push_back(log.next());
    for (const char* step : {"ip addr del 10.98.0.1/24 dev qva", "ip addr add 10.98.0.1/24 dev qva", "ip link set qva down"}) {
      if (std::system(step) != 0) return;
      seen.push_back(log.next());
    }
  });
  inNamespace.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, false, true, false}));
  EXPECT_EQ(loopback.taken(), std::vector<bool>{true});
}

// The listener and client hand out connections whose path follows their local address.
TEST(PathViabilityTests, QuicConnectionsOverAnAddressThatGoesAwayLoseTheirPath) {
  using namespace qv::testing;
  BackgroundContext background;
  auto agent = makeTestIdentity(TestKeyKind::p256, "agent");
  auto device = makeTestIdentity(TestKeyKind::p256, "device");
  std::string skipped;
  ViabilityLog agentSide, deviceSide;
  std::vector<std::optional<bool>> seenByAgent, seenByDevice;
  std::thread inNamespace([&] {
    skipped = enterNamespaceWithVeth();
    if (!skipped.empty()) return;
    auto monitor = AddressViabilityMonitor::make(background.executor());
    quic::ListenerConfig config;
    config.identity = agent.identity;
    config.decide = [](std::span<const std::uint8_t>) { return true; };
    config.addressMonitor = monitor;
    auto listener = *quic::QuicListener::make(background.executor(), config);
    auto accepted = listener->connections();
    quic::ClientConfig clientConfig;
    clientConfig.identity = device.identity;
    clientConfig.pinnedAgentKey = agent.publicKey;
    clientConfig.addressMonitor = monitor;
    auto client = quic::makeClientConnection(background.executor(), "10.98.0.1", listener->port(), clientConfig);
    client->setViabilityHandler(deviceSide.handler());
    if (!std::holds_alternative<ConnectionStateCase::ready>(connectClientState(*client))) return;
    auto take = [&accepted]() -> concurrency::Async<std::shared_ptr<LinkConnection>> {
      auto next = co_await accepted.next();
      co_return next.value_or(nullptr);
    };
    auto server = background.await(take());
    if (!server) return;
    server->setViabilityHandler(agentSide.handler());
    StateLatch latch;
    latch.attach(*server);
    server->start();
    latch.wait();
    seenByAgent.push_back(agentSide.next());
    seenByDevice.push_back(deviceSide.next());
    std::system("ip addr del 10.98.0.1/24 dev qva");
    seenByAgent.push_back(agentSide.next());
    seenByDevice.push_back(deviceSide.next());
    client->cancel();
    listener->stop();
  });
  inNamespace.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_EQ(seenByAgent, (std::vector<std::optional<bool>>{true, false}));
  EXPECT_EQ(seenByDevice, (std::vector<std::optional<bool>>{true, false}));
}

}  // namespace
}  // namespace qv::transport
