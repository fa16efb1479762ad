// The JSON bodies of signalling frames, their coder (sorted keys, compact, base64 bytes) and the bytes a
// device signs to prove its key to a node.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Bytes.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::rendezvous {

// A node's roles carry the same raw texts as the configured roles of an endpoint.
using SignalingServerRole = domain::RendezvousRole;

struct SignalingVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  static const SignalingVersion current;

  // A node is compatible when its major number is ours; the minor is not compared.
  bool isCompatible() const { return major == current.major; }
  // "1.11"
  std::string text() const;

  friend bool operator==(const SignalingVersion&, const SignalingVersion&) = default;
  friend auto operator<=>(const SignalingVersion&, const SignalingVersion&) = default;
};
inline const SignalingVersion SignalingVersion::current{1, 11};
QV_RECORD(SignalingVersion, major, minor)

struct SignalingLimits {
  // The largest whole frame, header included; the only limit the agent acts on.
  std::int64_t maxFrame = 16384;
  std::int64_t maxSignalBody = 8192;
  std::int64_t maxCandidates = 8;
  // Milliseconds.
  std::int64_t presenceTTL = 120000;

  static const SignalingLimits defaults;

  friend bool operator==(const SignalingLimits&, const SignalingLimits&) = default;
};
inline const SignalingLimits SignalingLimits::defaults{};
QV_RECORD(SignalingLimits, maxFrame, maxSignalBody, maxCandidates, presenceTTL)

struct HelloRequest {
  SignalingVersion version = SignalingVersion::current;
  std::string device;
  friend bool operator==(const HelloRequest&, const HelloRequest&) = default;
};
QV_RECORD(HelloRequest, version, device)

struct SignalingReflectEndpoint {
  std::string address;
  std::uint16_t port = 0;
  friend bool operator==(const SignalingReflectEndpoint&, const SignalingReflectEndpoint&) = default;
};
QV_RECORD(SignalingReflectEndpoint, address, port)

struct SignalingEntryPoint {
  std::string address;
  std::uint16_t port = 0;
  // Free text; only "tcp" entry points are dialled.
  std::string transport;

  // None unless the transport is "tcp", the port is not 0 and the address is not empty.
  std::optional<domain::RendezvousEntryPoint> rendezvousEntryPoint() const;

  friend bool operator==(const SignalingEntryPoint&, const SignalingEntryPoint&) = default;
};
QV_RECORD(SignalingEntryPoint, address, port, transport)

struct SignalingHello {
  SignalingVersion version;
  std::vector<SignalingServerRole> roles;
  SignalingLimits limits;
  std::vector<SignalingReflectEndpoint> reflect;
  std::vector<SignalingEntryPoint> entryPoints;
  // When present the agent proves its key before anything else.
  std::optional<qv::Bytes> challenge;
  // The node's build text.
  std::optional<std::string> node;
  friend bool operator==(const SignalingHello&, const SignalingHello&) = default;
};
QV_RECORD(SignalingHello, version, roles, limits, reflect, entryPoints, challenge, node)
// Reading skips roles no case names and takes a missing "entryPoints" as the empty list.
qv::DecodeResult decodeValue(const qv::Json& json, SignalingHello& out, const qv::CodingContext& context,
                             qv::DecodePath& path);

struct ProveRequest {
  // P-256, X9.63 uncompressed (65 bytes).
  qv::Bytes publicKey;
  // Raw r then s (64 bytes) over the signing input.
  qv::Bytes signature;

  // The prove label, 0x00, the challenge, 0x00, the device identifier's UTF-8 bytes.
  static qv::Bytes signingInput(std::span<const std::uint8_t> challenge, std::string_view device);

  friend bool operator==(const ProveRequest&, const ProveRequest&) = default;
};
QV_RECORD(ProveRequest, publicKey, signature)

struct SignalingCandidate {
  QV_NESTED_ENUM(Kind, local, reflected, relay)

  // Numeric IPv4 or IPv6 text.
  std::string address;
  std::uint16_t port = 0;
  Kind kind = Kind::local;
  friend bool operator==(const SignalingCandidate&, const SignalingCandidate&) = default;
};
QV_RECORD(SignalingCandidate, address, port, kind)

struct RegisterRequest {
  std::vector<SignalingCandidate> candidates;
  // Milliseconds; the agent asks for none.
  std::optional<std::int64_t> ttl;
  // Written only as true.
  std::optional<bool> asleep;
  friend bool operator==(const RegisterRequest&, const RegisterRequest&) = default;
};
QV_RECORD(RegisterRequest, candidates, ttl, asleep)

struct RegisterResult {
  // Milliseconds granted.
  std::int64_t ttl = 0;
  friend bool operator==(const RegisterResult&, const RegisterResult&) = default;
};
QV_RECORD(RegisterResult, ttl)

struct LookupRequest {
  std::string device;
  friend bool operator==(const LookupRequest&, const LookupRequest&) = default;
};
QV_RECORD(LookupRequest, device)

struct LookupResult {
  bool present = false;
  std::optional<std::vector<SignalingCandidate>> candidates;
  // Milliseconds.
  std::optional<std::int64_t> age;
  std::optional<bool> asleep;
  friend bool operator==(const LookupResult&, const LookupResult&) = default;
};
QV_RECORD(LookupResult, present, candidates, age, asleep)

struct SignalRequest {
  std::string to;
  qv::Bytes body;
  friend bool operator==(const SignalRequest&, const SignalRequest&) = default;
};
QV_RECORD(SignalRequest, to, body)

struct SignalResult {
  bool delivered = false;
  std::optional<std::string> reason;
  friend bool operator==(const SignalResult&, const SignalResult&) = default;
};
QV_RECORD(SignalResult, delivered, reason)

struct SignalDelivery {
  // The sender as the node states it, not verified.
  std::string from;
  qv::Bytes body;
  friend bool operator==(const SignalDelivery&, const SignalDelivery&) = default;
};
QV_RECORD(SignalDelivery, from, body)

QV_ENUM_RAW(PushKind, (alert, "alert"), (liveActivity, "liveactivity"))

struct PushRequest {
  std::string token;
  qv::Bytes payload;
  // Milliseconds since 1970.
  std::optional<std::int64_t> expiresAt;
  std::optional<std::string> collapseID;
  std::optional<PushKind> kind;
  std::optional<std::string> topic;
  std::optional<std::string> environment;
  friend bool operator==(const PushRequest&, const PushRequest&) = default;
};
QV_RECORD(PushRequest, token, payload, expiresAt, collapseID, kind, topic, environment)

struct PushResult {
  bool accepted = false;
  std::optional<std::string> reason;
  friend bool operator==(const PushResult&, const PushResult&) = default;
};
QV_RECORD(PushResult, accepted, reason)

struct RelayReserveRequest {
  friend bool operator==(const RelayReserveRequest&, const RelayReserveRequest&) = default;
};
QV_RECORD(RelayReserveRequest)

QV_ENUM(RelayTransport, udp, tcp)

struct RelayEndpoint {
  // Numeric address text.
  std::string address;
  std::uint16_t port = 0;
  RelayTransport transport = RelayTransport::udp;
  friend bool operator==(const RelayEndpoint&, const RelayEndpoint&) = default;
};
QV_RECORD(RelayEndpoint, address, port, transport)

struct RelayReservation {
  QV_NESTED_ENUM(Refusal, unavailable, rateLimited, exhausted)

  bool reserved = false;
  // 16 bytes that bind legs at the relay entries.
  std::optional<qv::Bytes> token;
  std::optional<std::vector<RelayEndpoint>> endpoints;
  // Milliseconds since 1970.
  std::optional<std::int64_t> expiresAt;
  std::optional<Refusal> reason;

  std::optional<qv::Timestamp> expiryDate() const;

  friend bool operator==(const RelayReservation&, const RelayReservation&) = default;
};
QV_RECORD(RelayReservation, reserved, token, endpoints, expiresAt, reason)

struct SignalingServerError {
  // Passed on unchanged.
  std::string code;
  // Carried, not acted on.
  std::optional<std::int64_t> retryAfter;
  friend bool operator==(const SignalingServerError&, const SignalingServerError&) = default;
};
QV_RECORD(SignalingServerError, code, retryAfter)

struct EmptyBody {
  friend bool operator==(const EmptyBody&, const EmptyBody&) = default;
};
QV_RECORD(EmptyBody)

// The JSON form of every body: compact, keys ascending at every level, bytes as padded base64.
// Defined for the body types above only.
class SignalingCoder {
 public:
  template <class Body>
  qv::Bytes encode(const Body& body) const;
  // The failure is "path: message" of the first field that did not read.
  template <class Body>
  std::expected<Body, std::string> decode(std::span<const std::uint8_t> payload) const;
};

}  // namespace qv::rendezvous
