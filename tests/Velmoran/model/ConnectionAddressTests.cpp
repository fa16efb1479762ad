// Where a connection came from: address texts, local-network hosts and path kinds.
#include <gtest/gtest.h>

#include "Velmoran/model/ConnectionAddress.h"

namespace qv::app {
namespace {

using HostPort = RemoteEndpointCase::hostPort;
using Other = RemoteEndpointCase::other;

TEST(ConnectionAddress, LocalNetworkHosts) {
  const char* local[] = {"192.168.1.20", "10.0.0.7", "169.254.3.3", "172.16.0.1", "172.31.255.255", "127.0.0.1",
                         "::1", "fe80::1%en0", "FE80::2", "FD12:3456::1", "fc00::1", "10.", "172.016.0.1"};
  for (const char* host : local) EXPECT_TRUE(isLocalNetworkHost(host)) << host;
  const char* distant[] = {"172.15.0.1", "172.32.0.1", "172.abc", "172.", "172.99999999999999999999.0.1",
                           "100.64.0.1", "8.8.8.8", "2001:db8::1", "::ffff:192.168.1.2", "", "localhost"};
  for (const char* host : distant) EXPECT_FALSE(isLocalNetworkHost(host)) << host;
}

TEST(ConnectionAddress, PathsAndAddressTexts) {
  struct Case {
    std::optional<RemoteEndpoint> endpoint;
    std::set<std::uint16_t> relayPorts;
    std::string path;
    std::string address;
  };
  const Case cases[] = {
      {std::nullopt, {}, "unknown", "an unknown address"},
      {HostPort{"192.168.1.2", 50000}, {}, "local network", "192.168.1.2"},
      {HostPort{"8.8.8.8", 443}, {}, "the internet", "8.8.8.8"},
      {HostPort{"127.0.0.1", 4000}, {}, "local network", "127.0.0.1"},
      {HostPort{"127.0.0.1", 4000}, {4000}, "relay", "127.0.0.1"},
      {HostPort{"fe80::1%eth0", 9}, {10}, "local network", "fe80::1%eth0"},
      {HostPort{"%%2001:db8::1", 9}, {}, "the internet", "%%2001:db8::1"},
      {HostPort{"%", 9}, {}, "the internet", "%"},
      {Other{"_quorvantel._udp.local."}, {}, "unknown", "_quorvantel._udp.local."},
      {Other{"/run/agent.sock"}, {1}, "unknown", "/run/agent.sock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connectionPathText(c.endpoint, c.relayPorts), c.path) << c.address;
    EXPECT_EQ(remoteAddressText(c.endpoint), c.address);
  }
}

}  // namespace
}  // namespace qv::app
