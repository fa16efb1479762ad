// Subnet keys, their digest, and a port borrowed from the system for a moment.
#include "TransportKit/paths/NetworkSignature.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "SecurityKit/Crypto.h"
#include "TransportKit/paths/InterfaceCandidates.h"
#include "core/Coder.h"
#include "platform/posix/UniqueFd.h"

namespace qv::transport {

std::optional<std::string> NetworkSignature::subnetKey(AddressFamily family, const std::string& address) {
  std::uint8_t bytes[16] = {};
  if (family == AddressFamily::ipv6) {
    if (::inet_pton(AF_INET6, address.c_str(), bytes) != 1) return std::nullopt;
    std::string key = "6:";
    for (int index = 0; index < 8; ++index) key += fmt::format("{:02x}", bytes[index]);
    return key;
  }
  if (::inet_pton(AF_INET, address.c_str(), bytes) != 1) return std::nullopt;
  return fmt::format("4:{}.{}.{}", bytes[0], bytes[1], bytes[2]);
}

std::optional<NetworkSignature> NetworkSignature::of(const std::vector<NetworkCandidate>& candidates) {
  std::set<std::string> keys;
  for (const auto& candidate : candidates) {
    if (candidate.kind != CandidateKind::local) continue;
    if (auto key = subnetKey(candidate.family, candidate.address)) keys.insert(std::move(*key));
  }
  if (keys.empty()) return std::nullopt;
  std::string joined;
  for (const auto& key : keys) {
    if (!joined.empty()) joined += ',';
    joined += key;
  }
  const auto digest = security::crypto::sha256(security::crypto::viewOf(joined));
  std::string raw;
  for (std::size_t index = 0; index < 16; ++index) raw += fmt::format("{:02x}", digest.data[index]);
  return NetworkSignature{std::move(raw)};
}

std::optional<NetworkSignature> NetworkSignature::current() {
  return of(InterfaceCandidates::gather(0));
}

qv::DecodeResult decodeValue(const qv::Json& json, NetworkSignature& out, const qv::CodingContext&,
                             qv::DecodePath& path) {
  if (!json.is_string()) return std::unexpected(qv::coding::mismatch(path, "string", json));
  out.rawValue = json.get<std::string>();
  return {};
}

qv::EncodeResult encodeValue(const NetworkSignature& value, const qv::CodingContext&) {
  return qv::Json(value.rawValue);
}

std::optional<std::uint16_t> ReservedPort::pick() {
  const platform::posix::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  const auto port = ntohs(address.sin_port);
  if (port == 0) return std::nullopt;
  return port;
}

}  // namespace qv::transport
