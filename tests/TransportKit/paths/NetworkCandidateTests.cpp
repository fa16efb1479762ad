// Numeric socket addresses and the route's source address; candidate order, the mapping's verdicts and
// the coded form of a candidate set.
#include <gtest/gtest.h>

#include <dirent.h>

#include "TransportKit/paths/NetworkCandidate.h"
#include "TransportKit/paths/NumericSocketAddress.h"
#include "TransportKit/paths/RelayPacket.h"
#include "core/Coder.h"

namespace qv::transport {
namespace {

using namespace std::chrono_literals;

int openDescriptors() {
  int count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  while (::readdir(folder)) ++count;
  ::closedir(folder);
  return count;
}

TEST(NumericSocketAddress, ResolvesLiteralsOnly) {
  const auto four = NumericSocketAddress::resolve("127.0.0.1", 0);
  ASSERT_TRUE(four);
  EXPECT_EQ(four->family, AF_INET);
  EXPECT_EQ(four->length, 16u);
  const auto six = NumericSocketAddress::resolve("::1", 443);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->family, AF_INET6);
  EXPECT_EQ(six->length, 28u);
  EXPECT_EQ(six->port(), 443);
  EXPECT_EQ(six->numericHost(), "::1");
  for (const auto* host : {"localhost", "", "example.invalid"}) EXPECT_FALSE(NumericSocketAddress::resolve(host, 1));
}

TEST(NumericSocketAddress, TheRouteSourceCarriesTheGivenPort) {
  EXPECT_EQ(RelayAddress::localAddress("127.0.0.1", 9, 5000), (RelayAddress{"127.0.0.1", 5000}));
  const int before = openDescriptors();
  // A host name is never resolved, and a scope-less link-local multicast destination has no route.
  EXPECT_FALSE(RelayAddress::localAddress("localhost", 9, 5000));
  EXPECT_FALSE(RelayAddress::localAddress("ff02::1", 9, 5000));
  EXPECT_EQ(openDescriptors(), before);
}

NetworkCandidate candidate(CandidateKind kind, AddressFamily family, std::string address, std::uint16_t port) {
  return NetworkCandidate{kind, family, std::move(address), port};
}

TEST(NetworkCandidate, SortsByRankThenAddressTextThenPort) {
  const auto reflexive4 = candidate(CandidateKind::reflexive, AddressFamily::ipv4, "203.0.113.9", 61000);
  const auto local4 = candidate(CandidateKind::local, AddressFamily::ipv4, "198.51.100.7", 5000);
  const auto local6 = candidate(CandidateKind::local, AddressFamily::ipv6, "2001:db8::5", 5000);
  const auto reflexive6 = candidate(CandidateKind::reflexive, AddressFamily::ipv6, "2001:db8::6", 1);
  EXPECT_EQ(CandidateSet::make({reflexive4, local4, reflexive6, local6}, std::nullopt, std::nullopt).candidates,
            (std::vector{local6, reflexive6, local4, reflexive4}));
  const auto ten = candidate(CandidateKind::local, AddressFamily::ipv4, "192.0.2.10", 6000);
  const auto nine = candidate(CandidateKind::local, AddressFamily::ipv4, "192.0.2.9", 5000);
  const auto tenLower = candidate(CandidateKind::local, AddressFamily::ipv4, "192.0.2.10", 5000);
  EXPECT_EQ(CandidateSet::make({nine, ten, tenLower}, std::nullopt, std::nullopt).candidates,
            (std::vector{tenLower, ten, nine}));
  EXPECT_FALSE(CandidateSet::make({}, AddressMapping::undetermined, 5ms).hasCandidates());
}

TEST(NetworkCandidate, OnlyADependentMappingRefusesIPv4) {
  for (const auto mapping : {AddressMapping::endpointIndependent, AddressMapping::endpointDependent,
                             AddressMapping::undetermined}) {
    EXPECT_TRUE(permits(mapping, AddressFamily::ipv6));
    EXPECT_EQ(permits(mapping, AddressFamily::ipv4), mapping != AddressMapping::endpointDependent);
  }
}

TEST(CandidateSet, CodedForm) {
  const CandidateSet empty;
  EXPECT_EQ(*qv::encodeText(empty), R"({"candidates":[]})");
  EXPECT_EQ(qv::decodeText<CandidateSet>(R"({"candidates":[]})"), empty);
  const auto full = CandidateSet::make(
      {candidate(CandidateKind::reflexive, AddressFamily::ipv4, "203.0.113.9", 61000)},
      AddressMapping::endpointDependent, 50ms);
  const std::string text =
      R"({"candidates":[{"kind":"reflexive","family":"ipv4","address":"203.0.113.9","port":61000}],)"
      R"("mapping":"endpointDependent","nodeRoundTrip":[0,50000000000000000]})";
  EXPECT_EQ(*qv::encodeText(full), text);
  EXPECT_EQ(qv::decodeText<CandidateSet>(text), full);
  // A span beyond 2^64 attoseconds (about 18 s) needs the high word.
  auto long_ = full;
  long_.nodeRoundTrip = 20s;
  EXPECT_NE(qv::encodeText(long_)->find("[1,"), std::string::npos);
  EXPECT_EQ(qv::decodeText<CandidateSet>(*qv::encodeText(long_)), long_);
  long_.nodeRoundTrip = -1ms;
  EXPECT_EQ(qv::decodeText<CandidateSet>(*qv::encodeText(long_)), long_);
  for (const auto* refused :
       {R"({"candidates":[{"kind":"local","family":"ipv4","address":"192.0.2.1"}]})",
        R"({"candidates":[{"kind":"relay","family":"ipv4","address":"192.0.2.1","port":1}]})",
        R"({"candidates":[],"nodeRoundTrip":[0]})", R"({"candidates":[],"mapping":"open"})"})
    EXPECT_FALSE(qv::decodeText<CandidateSet>(refused)) << refused;
}

}  // namespace
}  // namespace qv::transport
