// The byte-stream connection under a network link: what a link needs of the connection stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "core/Bytes.h"
#include "core/Variant.h"

namespace qv::transport {

// Why a connection ended or could not be made.
struct ConnectionFailure {
  enum class Kind {
    handshakeRefused,  // the TLS handshake failed on either side (code: the TLS alert when known)
    closedByPeer,      // the peer closed the connection with an error (code: its error code)
    idleTimeout,       // nothing arrived within the idle time-out
    statelessReset,    // the peer no longer knows the connection
    cancelled,         // this side cancelled the connection
    protocol,          // the connection stack refused what arrived (code: its error number)
    socket,            // the socket failed (code: the system error number)
  };

  Kind kind = Kind::protocol;
  std::uint64_t code = 0;

  std::string description() const;
  friend bool operator==(const ConnectionFailure&, const ConnectionFailure&) = default;
};

namespace ConnectionStateCase {
QV_UNIT_CASE(preparing)
QV_UNIT_CASE(ready)
struct failed {
  ConnectionFailure failure;
  friend bool operator==(const failed&, const failed&) = default;
};
QV_UNIT_CASE(cancelled)
}  // namespace ConnectionStateCase

using ConnectionState = std::variant<ConnectionStateCase::preparing, ConnectionStateCase::ready,
                                     ConnectionStateCase::failed, ConnectionStateCase::cancelled>;

// An IP address (4 or 16 bytes, network order) and port.
struct SocketAddress {
  std::vector<std::uint8_t> address;
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// A connection carrying one ordered byte stream each way. Handlers run on the connection's own thread and
// only hand work on; they are set before start().
class LinkConnection {
 public:
  enum class Carrier { datagrams, stream };

  virtual ~LinkConnection() = default;

  virtual void setStateHandler(std::function<void(ConnectionState)> handler) = 0;
  // Called with true while the path carries traffic and false while it does not.
  virtual void setViabilityHandler(std::function<void(bool)> handler) = 0;
  virtual void start() = 0;
  // Ends the connection; the state handler then reports cancelled. A second call does nothing.
  virtual void cancel() = 0;

  // Up to `maxBytes` (at least one) bytes of the peer's stream; an empty result once the peer ended it.
  virtual concurrency::Async<std::expected<qv::Bytes, ConnectionFailure>> receive(std::size_t maxBytes) = 0;
  // Completes once the stack has taken the bytes; it holds the caller back while its send buffer is full.
  virtual concurrency::Async<std::expected<void, ConnectionFailure>> send(qv::Bytes bytes) = 0;

  // The 65-byte uncompressed P-256 key of the peer's leaf certificate, once the handshake proved it.
  virtual std::optional<qv::Bytes> peerPublicKey() const = 0;
  virtual std::optional<SocketAddress> remoteAddress() const = 0;
  // The address of this computer the connection's datagrams leave from.
  virtual std::optional<SocketAddress> localAddress() const = 0;
  virtual Carrier carrier() const = 0;
};

}  // namespace qv::transport
