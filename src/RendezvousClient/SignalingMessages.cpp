// The signalling coder, the hello's lenient reading and the derived values of the bodies.
#include "RendezvousClient/SignalingMessages.h"

#include <fmt/format.h>

#include "RendezvousClient/PeerSignal.h"
#include "core/Coder.h"
#include "domain/ProtocolLabels.h"

namespace qv::rendezvous {
namespace {

// The hello as it is read: keys in reading order, roles as plain texts, entry points optional.
struct HelloReading {
  SignalingVersion version;
  SignalingLimits limits;
  std::vector<SignalingReflectEndpoint> reflect;
  std::vector<std::string> roles;
  std::optional<std::vector<SignalingEntryPoint>> entryPoints;
  std::optional<qv::Bytes> challenge;
  std::optional<std::string> node;
};
QV_RECORD(HelloReading, version, limits, reflect, roles, entryPoints, challenge, node)

}  // namespace

std::string SignalingVersion::text() const {
  return fmt::format("{}.{}", major, minor);
}

std::optional<domain::RendezvousEntryPoint> SignalingEntryPoint::rendezvousEntryPoint() const {
  if (transport != "tcp" || port == 0 || address.empty()) return std::nullopt;
  return domain::RendezvousEntryPoint{address, port};
}

qv::DecodeResult decodeValue(const qv::Json& json, SignalingHello& out, const qv::CodingContext& context,
                             qv::DecodePath& path) {
  HelloReading reading;
  QV_TRY_VOID(qv::coding::decodeRecord(json, reading, context, path));
  out.version = reading.version;
  out.limits = reading.limits;
  out.reflect = std::move(reading.reflect);
  out.roles.clear();
  for (const auto& text : reading.roles)
    if (const auto role = qv::fromRaw<SignalingServerRole>(text)) out.roles.push_back(*role);
  out.entryPoints = std::move(reading.entryPoints).value_or(std::vector<SignalingEntryPoint>{});
  out.challenge = std::move(reading.challenge);
  out.node = std::move(reading.node);
  return {};
}

qv::Bytes ProveRequest::signingInput(std::span<const std::uint8_t> challenge, std::string_view device) {
  qv::Bytes input = qv::Bytes::fromText(domain::labels::rendezvousProve);
  input.data.reserve(input.size() + challenge.size() + device.size() + 2);
  input.data.push_back(0);
  input.data.insert(input.data.end(), challenge.begin(), challenge.end());
  input.data.push_back(0);
  input.data.insert(input.data.end(), device.begin(), device.end());
  return input;
}

std::optional<qv::Timestamp> RelayReservation::expiryDate() const {
  if (!expiresAt) return std::nullopt;
  return qv::fromWireMilliseconds(*expiresAt);
}

template <class Body>
qv::Bytes SignalingCoder::encode(const Body& body) const {
  auto encoded = qv::encode(body, qv::CodingContext::wire());
  // The bodies hold nothing the coder refuses.
  QV_PRECONDITION(encoded.has_value());
  // nlohmann's plain json keeps object keys in a sorted map: converting sorts every level.
  const nlohmann::json sorted(*encoded);
  return qv::Bytes::fromText(sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

template <class Body>
std::expected<Body, std::string> SignalingCoder::decode(std::span<const std::uint8_t> payload) const {
  const auto json = qv::parseJson({reinterpret_cast<const char*>(payload.data()), payload.size()});
  if (!json) return std::unexpected(std::string("$: not JSON"));
  auto decoded = qv::decode<Body>(*json, qv::CodingContext::wire());
  if (!decoded) return std::unexpected(decoded.error().path + ": " + decoded.error().message);
  return std::move(*decoded);
}

#define QV_SIGNALING_BODY(Body)                                       \
  template qv::Bytes SignalingCoder::encode<Body>(const Body&) const; \
  template std::expected<Body, std::string> SignalingCoder::decode<Body>(std::span<const std::uint8_t>) const;

QV_SIGNALING_BODY(HelloRequest)
QV_SIGNALING_BODY(SignalingHello)
QV_SIGNALING_BODY(ProveRequest)
QV_SIGNALING_BODY(RegisterRequest)
QV_SIGNALING_BODY(RegisterResult)
QV_SIGNALING_BODY(LookupRequest)
QV_SIGNALING_BODY(LookupResult)
QV_SIGNALING_BODY(SignalRequest)
QV_SIGNALING_BODY(SignalResult)
QV_SIGNALING_BODY(SignalDelivery)
QV_SIGNALING_BODY(PushRequest)
QV_SIGNALING_BODY(PushResult)
QV_SIGNALING_BODY(RelayReserveRequest)
QV_SIGNALING_BODY(RelayReservation)
QV_SIGNALING_BODY(SignalingServerError)
QV_SIGNALING_BODY(EmptyBody)
QV_SIGNALING_BODY(PeerSignal)

#undef QV_SIGNALING_BODY

}  // namespace qv::rendezvous
