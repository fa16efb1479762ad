// Texts of connection failures, for loss reasons and logs.
#include "TransportKit/LinkConnection.h"

#include <fmt/format.h>

namespace qv::transport {

std::string ConnectionFailure::description() const {
  switch (kind) {
    case Kind::handshakeRefused:
      return fmt::format("the TLS handshake was refused (alert {})", code);
    case Kind::closedByPeer:
      return fmt::format("the peer closed the connection (error {})", code);
    case Kind::idleTimeout:
      return "the connection was idle too long";
    case Kind::statelessReset:
      return "the peer reset the connection";
    case Kind::cancelled:
      return "the connection was cancelled";
    case Kind::protocol:
      return fmt::format("the QUIC stack refused the connection (error {})", code);
    case Kind::socket:
      return fmt::format("the socket failed (error {})", code);
  }
  return "the connection failed";
}

}  // namespace qv::transport
