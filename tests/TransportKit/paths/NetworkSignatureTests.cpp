// Subnet keys, the signature's independence from order, ports and duplicates, its coded form, and a free
// port that is really free.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "SecurityKit/Crypto.h"
#include "TransportKit/paths/NetworkSignature.h"
#include "core/Coder.h"
#include "platform/posix/UniqueFd.h"

namespace qv::transport {
namespace {

NetworkCandidate local(AddressFamily family, const char* address, std::uint16_t port = 7000) {
  return NetworkCandidate{CandidateKind::local, family, address, port};
}

std::string digestOf(const std::string& joined) {
  const auto digest = security::crypto::sha256(security::crypto::viewOf(joined));
  std::string raw;
  const char* hex = "0123456789abcdef";
  for (std::size_t index = 0; index < 16; ++index) {
    raw += hex[digest.data[index] >> 4];
    raw += hex[digest.data[index] & 0xF];
  }
  return raw;
}

TEST(NetworkSignature, SubnetKeys) {
  EXPECT_EQ(NetworkSignature::subnetKey(AddressFamily::ipv6, "2001:db8:1:2::5"), "6:20010db800010002");
  EXPECT_EQ(NetworkSignature::subnetKey(AddressFamily::ipv4, "192.0.2.77"), "4:192.0.2");
  EXPECT_EQ(NetworkSignature::subnetKey(AddressFamily::ipv4, "10.0.1.2"), "4:10.0.1");
  EXPECT_FALSE(NetworkSignature::subnetKey(AddressFamily::ipv4, "2001:db8::1"));
  EXPECT_FALSE(NetworkSignature::subnetKey(AddressFamily::ipv6, "192.0.2.1"));
  EXPECT_FALSE(NetworkSignature::subnetKey(AddressFamily::ipv4, "router.local"));
}

TEST(NetworkSignature, OverTheDistinctLocalPrefixes) {
  const NetworkCandidate reflexive{CandidateKind::reflexive, AddressFamily::ipv4, "203.0.113.9", 9};
  const auto one = NetworkSignature::of(
      {local(AddressFamily::ipv4, "192.0.2.10"), local(AddressFamily::ipv4, "192.0.2.99", 1), reflexive});
  EXPECT_EQ(one, NetworkSignature{digestOf("4:192.0.2")});
  const auto v6 = local(AddressFamily::ipv6, "2001:db8:1:2::5");
  const auto both = NetworkSignature::of({v6, local(AddressFamily::ipv4, "192.0.2.10")});
  EXPECT_EQ(both, NetworkSignature{digestOf("4:192.0.2,6:20010db800010002")});
  EXPECT_EQ(both, NetworkSignature::of({local(AddressFamily::ipv4, "192.0.2.10", 1), v6, v6}));
  EXPECT_EQ(both->rawValue.size(), 32u);
  EXPECT_FALSE(NetworkSignature::of(
      {local(AddressFamily::ipv4, "router.local"), local(AddressFamily::ipv6, "192.0.2.1"), reflexive}));
  EXPECT_EQ(qv::encode(*both).value(), qv::Json(both->rawValue));
  EXPECT_EQ(qv::decode<NetworkSignature>(qv::Json("anything")).value(), NetworkSignature{"anything"});
}

TEST(ReservedPort, APortThatIsFreeAgain) {
  const auto port = ReservedPort::pick();
  ASSERT_TRUE(port);
  EXPECT_NE(*port, 0);
  const platform::posix::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(*port);
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

}  // namespace
}  // namespace qv::transport
