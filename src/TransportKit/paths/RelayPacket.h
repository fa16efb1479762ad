// The relay vocabulary: entries, tokens, the 24-byte bind packet and its answer, and the length framing
// of datagrams on a stream leg.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/Bytes.h"

namespace qv::transport {

// A relay entry or a socket end point: a numeric address, or for a stream leg also a host name.
struct RelayAddress {
  std::string host;
  std::uint16_t port = 0;

  // The source address the system would use towards `host`:`port`, paired with `localPort`. Only numeric
  // destinations; none when there is no route.
  static std::optional<RelayAddress> localAddress(const std::string& host, std::uint16_t port,
                                                  std::uint16_t localPort);

  friend bool operator==(const RelayAddress&, const RelayAddress&) = default;
};

class RelayToken {
 public:
  static constexpr std::size_t length = 16;
  // None unless exactly 16 bytes.
  static std::optional<RelayToken> make(qv::Bytes bytes);
  const qv::Bytes& bytes() const { return bytes_; }
  friend bool operator==(const RelayToken&, const RelayToken&) = default;

 private:
  // Encoding writes any length it is given; only 16 bytes decode again.
  friend struct RelayFraming;
  explicit RelayToken(qv::Bytes bytes) : bytes_(std::move(bytes)) {}
  qv::Bytes bytes_;
};

enum class RelayBindCode : std::uint8_t { accepted = 0, unknownToken = 1, occupied = 2 };
std::optional<RelayBindCode> relayBindCode(std::uint8_t raw);

namespace relay_packet {
struct Bind {
  RelayToken token;
  friend bool operator==(const Bind&, const Bind&) = default;
};
struct BindResult {
  RelayToken token;
  RelayBindCode code = RelayBindCode::accepted;
  friend bool operator==(const BindResult&, const BindResult&) = default;
};
}  // namespace relay_packet

using RelayPacket = std::variant<relay_packet::Bind, relay_packet::BindResult>;

struct RelayFraming {
  static constexpr std::size_t packetLength = 24;
  static constexpr std::size_t maxFramedLength = 65535;

  static qv::Bytes encode(const RelayPacket& packet);
  // None for anything that is not exactly one well-formed packet.
  static std::optional<RelayPacket> decode(const qv::Bytes& bytes);
  // A two-byte big-endian length and the datagram; none above 65,535 bytes.
  static std::optional<qv::Bytes> frame(const qv::Bytes& datagram);
  // Takes every complete frame off the front of `buffer`; an incomplete one stays.
  static std::vector<qv::Bytes> deframe(std::vector<std::uint8_t>& buffer);
};

}  // namespace qv::transport
