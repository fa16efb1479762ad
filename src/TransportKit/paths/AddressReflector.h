// How this computer looks from outside its NAT: one binding request to every reflection endpoint from
// one local port, answers collected for a window, condensed into the mapped address, the mapping class
// and the fastest round trip.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Concurrency/Async.h"
#include "TransportKit/paths/NetworkCandidate.h"
#include "TransportKit/paths/RelayPacket.h"
#include "TransportKit/paths/StunMessage.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}

namespace qv::transport {

struct ReflectionOutcome {
  std::optional<ReflectedEndpoint> mapped;
  AddressMapping mapping = AddressMapping::undetermined;
  std::int64_t answers = 0;
  std::optional<std::chrono::nanoseconds> roundTrip;
  friend bool operator==(const ReflectionOutcome&, const ReflectionOutcome&) = default;
};

namespace reflection_failure {
struct NoEndpoints {
  friend bool operator==(const NoEndpoints&, const NoEndpoints&) = default;
};
struct MalformedAddress {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const MalformedAddress&, const MalformedAddress&) = default;
};
struct AddressFamilyMismatch {
  friend bool operator==(const AddressFamilyMismatch&, const AddressFamilyMismatch&) = default;
};
struct SocketUnavailable {
  int error = 0;
  friend bool operator==(const SocketUnavailable&, const SocketUnavailable&) = default;
};
struct LocalPortUnavailable {
  int error = 0;
  friend bool operator==(const LocalPortUnavailable&, const LocalPortUnavailable&) = default;
};
struct SendFailed {
  int error = 0;
  friend bool operator==(const SendFailed&, const SendFailed&) = default;
};
}  // namespace reflection_failure

using ReflectionFailure =
    std::variant<reflection_failure::NoEndpoints, reflection_failure::MalformedAddress,
                 reflection_failure::AddressFamilyMismatch, reflection_failure::SocketUnavailable,
                 reflection_failure::LocalPortUnavailable, reflection_failure::SendFailed>;
using ReflectionResult = std::expected<ReflectionOutcome, ReflectionFailure>;

struct AddressReflector {
  static constexpr std::chrono::milliseconds defaultWindow{300};

  // Binds `from` (numeric), sends one request to each endpoint back to back and waits up to `window` after
  // the last send, less once every endpoint has answered. No answer at all is an outcome, not a failure.
  static concurrency::Async<ReflectionResult> reflect(std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                      RelayAddress from, std::vector<ReflectedEndpoint> via,
                                                      std::chrono::nanoseconds window = defaultWindow);
  // The same work, blocking the calling thread.
  static ReflectionResult reflectNow(const RelayAddress& from, const std::vector<ReflectedEndpoint>& via,
                                     std::chrono::nanoseconds window);
};

}  // namespace qv::transport
