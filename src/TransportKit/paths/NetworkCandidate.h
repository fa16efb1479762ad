// Direct-path vocabulary: a candidate address and port, their order, the NAT's address-mapping class and
// the set of candidates gathered at one time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"

namespace qv::transport {

QV_ENUM(AddressFamily, ipv4, ipv6)
QV_ENUM(CandidateKind, local, reflexive)

// How the NAT maps this computer's outgoing port.
QV_ENUM(AddressMapping, endpointIndependent, endpointDependent, undetermined)

// Behind a NAT that maps per destination, a punch towards an IPv4 candidate is not tried.
bool permitsIPv4(AddressMapping mapping);
bool permits(AddressMapping mapping, AddressFamily family);

struct NetworkCandidate {
  CandidateKind kind = CandidateKind::local;
  AddressFamily family = AddressFamily::ipv4;
  // Numeric, without brackets or port.
  std::string address;
  // 0: no usable port.
  std::uint16_t port = 0;

  // IPv6 before IPv4, and within a family local before reflexive.
  int rank() const;
  // Rank, then address text, then port.
  bool precedes(const NetworkCandidate& other) const;

  friend bool operator==(const NetworkCandidate&, const NetworkCandidate&) = default;
};
QV_RECORD(NetworkCandidate, kind, family, address, port)

struct CandidateSet {
  std::vector<NetworkCandidate> candidates;
  // Absent when no reflection produced an outcome.
  std::optional<AddressMapping> mapping;
  // The shortest round trip of a reflection answer.
  std::optional<std::chrono::nanoseconds> nodeRoundTrip;

  // The candidates sorted into candidate order.
  static CandidateSet make(std::vector<NetworkCandidate> candidates, std::optional<AddressMapping> mapping,
                           std::optional<std::chrono::nanoseconds> nodeRoundTrip);
  bool hasCandidates() const { return !candidates.empty(); }

  friend bool operator==(const CandidateSet&, const CandidateSet&) = default;
};
// The round trip travels as [high 64 bits signed, low 64 bits unsigned] of its count of attoseconds.
qv::DecodeResult decodeValue(const qv::Json& json, CandidateSet& out, const qv::CodingContext& context,
                             qv::DecodePath& path);
qv::EncodeResult encodeValue(const CandidateSet& value, const qv::CodingContext& context);

}  // namespace qv::transport
