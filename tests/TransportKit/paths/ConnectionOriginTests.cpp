// The origin of a peer over tables of interfaces: prefixes, mapped addresses, loopback, link-local,
// tunnels, peer-to-peer links and point-to-point addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "TransportKit/paths/ConnectionOrigin.h"

namespace qv::transport {
namespace {

std::vector<std::uint8_t> bytes(const char* text) {
  std::uint8_t buffer[16] = {};
  if (::inet_pton(AF_INET, text, buffer) == 1) return {buffer, buffer + 4};
  ::inet_pton(AF_INET6, text, buffer);
  return {buffer, buffer + 16};
}

InterfaceAddress at(const char* interface, const char* address, std::int64_t prefix,
                    bool pointToPoint = false) {
  return InterfaceAddress{interface, bytes(address), prefix, pointToPoint};
}

// Tunnels by name only: no interface here lacks a link header.
const InterfaceCandidates::System byName{[] { return std::optional<std::vector<InterfaceEntry>>(); },
                                         [] { return std::optional<std::string>(); },
                                         [](const std::string&) { return false; }};

TEST(ConnectionOrigin, Classification) {
  const std::vector<InterfaceAddress> interfaces{
      at("lo", "127.0.0.1", 8),          at("en0", "192.168.1.20", 24), at("en0", "fe80::1", 64),
      at("ppp0", "10.64.0.2", 24, true), at("utun2", "10.8.0.2", 24),   at("zero0", "172.20.0.1", 0),
  };
  const auto local = ConnectionOrigin::localNetwork;
  const auto outside = ConnectionOrigin::outside;
  struct Case {
    const char* peer;
    std::optional<std::string> interface;
    ConnectionOrigin origin;
  };
  const Case cases[] = {
      {"192.168.1.30", "en0", local},
      {"203.0.113.50", "en0", outside},
      {"::ffff:192.168.1.30", "en0", local},
      {"127.0.0.1", "lo", outside},
      {"::1", "en0", outside},
      {"fe80::1234", "en0", local},
      {"169.254.3.3", "en0", local},
      {"192.168.1.30", "utun2", outside},
      {"192.168.1.30", "wg0", outside},
      {"203.0.113.50", "awdl0", local},
      {"10.64.0.9", "ppp0", outside},
      {"192.168.1.30", std::nullopt, local},
      {"203.0.113.50", std::nullopt, outside},
      {"172.20.0.9", std::nullopt, outside},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.peer);
    EXPECT_EQ(ConnectionOriginClassifier::classify(bytes(each.peer), each.interface, interfaces, byName),
              each.origin);
  }
  // Neither 4 nor 16 bytes.
  EXPECT_EQ(ConnectionOriginClassifier::classify({1, 2, 3}, "en0", interfaces, byName), outside);
}

// A connection's arrival interface is the one holding the address its datagrams were sent to.
TEST(ConnectionOrigin, AConnectionIsJudgedOverTheInterfaceItsDatagramsArriveOn) {
  const std::vector<InterfaceAddress> interfaces{at("en0", "192.168.1.20", 24), at("utun2", "10.8.0.2", 24),
                                                 at("awdl0", "fe80::9", 64)};
  const auto address = [](const char* text) { return std::optional<SocketAddress>(SocketAddress{bytes(text), 1}); };
  struct Case {
    const char* name;
    std::optional<SocketAddress> peer, local;
    ConnectionOrigin origin;
  };
  const Case cases[] = {
      {"over en0", address("192.168.1.30"), address("192.168.1.20"), ConnectionOrigin::localNetwork},
      {"over en0, a dual-stack socket", address("::ffff:192.168.1.30"), address("::ffff:192.168.1.20"),
       ConnectionOrigin::localNetwork},
      {"through the tunnel, inside en0's prefix", address("192.168.1.30"), address("10.8.0.2"),
       ConnectionOrigin::outside},
      {"over the peer-to-peer link", address("203.0.113.50"), address("fe80::9"), ConnectionOrigin::localNetwork},
      {"arriving at no known address: the prefixes decide", address("192.168.1.30"), address("10.99.0.1"),
       ConnectionOrigin::localNetwork},
      {"no arrival address", address("203.0.113.50"), std::nullopt, ConnectionOrigin::outside},
      {"no peer address", std::nullopt, address("192.168.1.20"), ConnectionOrigin::outside},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(ConnectionOriginClassifier::classify(each.peer, each.local, interfaces, byName), each.origin);
  }
}

TEST(ConnectionOrigin, PrefixesHoldTheirOwnBits) {
  EXPECT_TRUE(at("en0", "10.1.2.3", 12).holds(bytes("10.15.255.1")));
  EXPECT_FALSE(at("en0", "10.1.2.3", 12).holds(bytes("10.16.0.1")));
  EXPECT_TRUE(at("en0", "10.1.2.3", 200).holds(bytes("10.1.2.3")));
  EXPECT_FALSE(at("en0", "10.1.2.3", 8).holds(bytes("::ffff:10.1.2.3")));
}

TEST(ConnectionOrigin, ThisComputersInterfacesIncludeLoopback) {
  const auto all = InterfaceAddress::all();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const InterfaceAddress& each) {
    return each.address == bytes("127.0.0.1") && each.prefixLength == 8;
  }));
}

}  // namespace
}  // namespace qv::transport
