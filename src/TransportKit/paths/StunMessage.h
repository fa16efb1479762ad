// One STUN binding request (with PADDING) and the reading of its success response: the XOR-mapped
// address and the server's other address. No integrity or fingerprint attribute.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/Bytes.h"

namespace qv::transport {

// A reflection endpoint, or the address and port a reflection endpoint saw.
struct ReflectedEndpoint {
  std::string address;
  std::uint16_t port = 0;
  friend bool operator==(const ReflectedEndpoint&, const ReflectedEndpoint&) = default;
};

struct StunMessage {
  static constexpr std::uint32_t magicCookie = 0x2112A442;
  static constexpr std::size_t headerLength = 20;
  static constexpr std::size_t transactionLength = 12;
  static constexpr std::size_t requestLength = 128;
  // The largest datagram read and accepted. A server answering RFC 5780 pads its answer to a padded
  // request up to a full Ethernet payload (coturn sends 1,596 bytes), so 1,200 would refuse it.
  static constexpr std::size_t maximumLength = 2048;

  enum class Failure { notStun, transactionMismatch, noMappedAddress };

  struct Reflection {
    ReflectedEndpoint mapped;
    std::optional<ReflectedEndpoint> other;
    friend bool operator==(const Reflection&, const Reflection&) = default;
  };
  using Parsed = std::variant<Reflection, Failure>;

  // A request and its fresh transaction id, drawn from the system's secure random source.
  static std::pair<qv::Bytes, qv::Bytes> makeRequest();
  // `transaction` is exactly 12 bytes.
  static qv::Bytes encodeRequest(const qv::Bytes& transaction);
  static Parsed parse(const qv::Bytes& datagram, const qv::Bytes& transaction);
};

}  // namespace qv::transport
