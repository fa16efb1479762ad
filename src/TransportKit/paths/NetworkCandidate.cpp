// Candidate order, the mapping's verdict on a family, and the coded form of a candidate set.
#include "TransportKit/paths/NetworkCandidate.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "core/Coder.h"

namespace qv::transport {

bool permitsIPv4(AddressMapping mapping) {
  return mapping != AddressMapping::endpointDependent;
}

bool permits(AddressMapping mapping, AddressFamily family) {
  return family == AddressFamily::ipv6 || permitsIPv4(mapping);
}

int NetworkCandidate::rank() const {
  return (kind == CandidateKind::local ? 0 : 1) + (family == AddressFamily::ipv4 ? 2 : 0);
}

bool NetworkCandidate::precedes(const NetworkCandidate& other) const {
  return std::forward_as_tuple(rank(), address, port) <
         std::forward_as_tuple(other.rank(), other.address, other.port);
}

CandidateSet CandidateSet::make(std::vector<NetworkCandidate> candidates, std::optional<AddressMapping> mapping,
                                std::optional<std::chrono::nanoseconds> nodeRoundTrip) {
  std::sort(candidates.begin(), candidates.end(),
            [](const NetworkCandidate& first, const NetworkCandidate& second) { return first.precedes(second); });
  return CandidateSet{std::move(candidates), mapping, nodeRoundTrip};
}

namespace {

// The set without its round trip, which has a form of its own.
struct CandidateSetFields {
  std::vector<NetworkCandidate> candidates;
  std::optional<AddressMapping> mapping;
};
QV_RECORD(CandidateSetFields, candidates, mapping)

constexpr __int128 attosecondsPerNanosecond = 1'000'000'000;

qv::Json codedDuration(std::chrono::nanoseconds span) {
  const __int128 attoseconds = static_cast<__int128>(span.count()) * attosecondsPerNanosecond;
  const auto high = static_cast<std::int64_t>(attoseconds >> 64);
  const auto low = static_cast<std::uint64_t>(static_cast<unsigned __int128>(attoseconds));
  return qv::Json::array({high, low});
}

// Finer than a nanosecond is cut towards zero; a span beyond the nanosecond range fails.
std::optional<std::chrono::nanoseconds> durationFrom(const qv::Json& json) {
  if (!json.is_array() || json.size() != 2 || !json[0].is_number_integer() || !json[1].is_number_integer())
    return std::nullopt;
  if (json[1].is_number_integer() && !json[1].is_number_unsigned() && json[1].get<std::int64_t>() < 0)
    return std::nullopt;
  if (json[0].is_number_unsigned() && json[0].get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  const auto high = json[0].get<std::int64_t>();
  const auto low = json[1].get<std::uint64_t>();
  const __int128 attoseconds = static_cast<__int128>(
      (static_cast<unsigned __int128>(static_cast<__int128>(high)) << 64) | low);
  const __int128 nanoseconds = attoseconds / attosecondsPerNanosecond;
  if (nanoseconds > std::numeric_limits<std::int64_t>::max() || nanoseconds < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

}  // namespace

qv::DecodeResult decodeValue(const qv::Json& json, CandidateSet& out, const qv::CodingContext& context,
                             qv::DecodePath& path) {
  CandidateSetFields fields;
  QV_TRY_VOID(qv::coding::decodeRecord(json, fields, context, path));
  out.candidates = std::move(fields.candidates);
  out.mapping = fields.mapping;
  out.nodeRoundTrip.reset();
  const auto found = json.find("nodeRoundTrip");
  if (found == json.end() || found->is_null()) return {};
  out.nodeRoundTrip = durationFrom(*found);
  if (!out.nodeRoundTrip) return std::unexpected(qv::coding::mismatch(path, "a coded duration", *found));
  return {};
}

qv::EncodeResult encodeValue(const CandidateSet& value, const qv::CodingContext& context) {
  auto json = QV_TRY(qv::encode(CandidateSetFields{value.candidates, value.mapping}, context));
  if (value.nodeRoundTrip) json["nodeRoundTrip"] = codedDuration(*value.nodeRoundTrip);
  return json;
}

}  // namespace qv::transport
