// Binding a relay token at a node's UDP relay entry from a plain datagram socket: from a port the system
// picks, or from a given address with a short wait for the node's answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "Concurrency/Async.h"
#include "TransportKit/paths/RelayPacket.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::transport {

namespace relay_binding_failure {
struct MalformedAddress {
  RelayAddress address;
  friend bool operator==(const MalformedAddress&, const MalformedAddress&) = default;
};
struct AddressFamilyMismatch {
  friend bool operator==(const AddressFamilyMismatch&, const AddressFamilyMismatch&) = default;
};
struct SocketUnavailable {
  std::int32_t error = 0;
  friend bool operator==(const SocketUnavailable&, const SocketUnavailable&) = default;
};
struct LocalPortUnavailable {
  std::int32_t error = 0;
  friend bool operator==(const LocalPortUnavailable&, const LocalPortUnavailable&) = default;
};
struct SendFailed {
  std::int32_t error = 0;
  friend bool operator==(const SendFailed&, const SendFailed&) = default;
};
}  // namespace relay_binding_failure

using RelayBindingFailure =
    std::variant<relay_binding_failure::MalformedAddress, relay_binding_failure::AddressFamilyMismatch,
                 relay_binding_failure::SocketUnavailable, relay_binding_failure::LocalPortUnavailable,
                 relay_binding_failure::SendFailed>;

struct RelayBinder {
  static constexpr std::chrono::milliseconds answerWindow{300};

  // Sends the bind packet from a fresh socket and gives the port it left from; the socket is closed
  // before any answer could arrive.
  static concurrency::Async<std::expected<std::uint16_t, RelayBindingFailure>> bindFromOwnPort(
      std::shared_ptr<concurrency::BlockingIOExecutor> blocking, RelayToken token, RelayAddress to);
  // Sends from `from` (numeric); with `awaitingResult`, the code of a matching answer within the answer
  // window, else none.
  static concurrency::Async<std::expected<std::optional<RelayBindCode>, RelayBindingFailure>> bind(
      std::shared_ptr<concurrency::BlockingIOExecutor> blocking, RelayToken token, RelayAddress to,
      RelayAddress from, bool awaitingResult);

  // The same work, blocking the calling thread.
  static std::expected<std::uint16_t, RelayBindingFailure> bindFromOwnPortNow(const RelayToken& token,
                                                                              const RelayAddress& to);
  static std::expected<std::optional<RelayBindCode>, RelayBindingFailure> bindNow(const RelayToken& token,
                                                                                  const RelayAddress& to,
                                                                                  const RelayAddress& from,
                                                                                  bool awaitingResult);
  // The code of the first answer for `token` on `socket` within the window; none after it.
  static std::optional<RelayBindCode> awaitResult(int socket, const RelayToken& token);
};

}  // namespace qv::transport
