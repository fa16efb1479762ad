// The failures of rendezvous operations: the protocol's own, and those of the network and the device key
// beneath it, passed on as they came.
#pragma once

#include <variant>
#include <vector>

#include "RendezvousClient/SignalingChannel.h"
#include "RendezvousClient/SignalingMessages.h"
#include "SecurityKit/DeviceKeyPair.h"
#include "SecurityKit/DeviceKeyStore.h"
#include "domain/RendezvousEndpoint.h"

namespace qv::rendezvous {

struct EndpointFailure;

namespace rendezvous_error {
// Every endpoint and entry point tried failed.
struct Unreachable {
  std::vector<EndpointFailure> failures;
  friend bool operator==(const Unreachable&, const Unreachable&);
};
// The node answered with an error frame.
struct Server {
  SignalingServerError error;
  friend bool operator==(const Server&, const Server&) = default;
};
// The node's major version is not ours.
struct IncompatibleVersion {
  SignalingVersion version;
  friend bool operator==(const IncompatibleVersion&, const IncompatibleVersion&) = default;
};
struct NotConfigured {
  friend bool operator==(const NotConfigured&, const NotConfigured&) = default;
};
// The channel or the session closed, or a time limit passed.
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
// An answer body that does not decode.
struct MalformedResponse {
  friend bool operator==(const MalformedResponse&, const MalformedResponse&) = default;
};
// Not the protocol's: the network failed beneath it.
struct Network {
  SignalingChannelFailure failure;
  friend bool operator==(const Network&, const Network&) = default;
};
// Not the protocol's: the device key could not be loaded or could not sign.
struct DeviceKey {
  std::variant<security::KeyStoreFailure, security::KeyStoreError> failure;
  friend bool operator==(const DeviceKey&, const DeviceKey&) = default;
};
}  // namespace rendezvous_error

using RendezvousError = std::variant<rendezvous_error::Unreachable, rendezvous_error::Server,
                                     rendezvous_error::IncompatibleVersion, rendezvous_error::NotConfigured,
                                     rendezvous_error::Closed, rendezvous_error::MalformedResponse,
                                     rendezvous_error::Network, rendezvous_error::DeviceKey>;

// One failed connection attempt.
struct EndpointFailure {
  domain::RendezvousEndpoint endpoint;
  domain::RendezvousEntryPoint entryPoint;
  RendezvousError reason;
  friend bool operator==(const EndpointFailure&, const EndpointFailure&) = default;
};

namespace rendezvous_error {
inline bool operator==(const Unreachable& a, const Unreachable& b) {
  return a.failures == b.failures;
}
}  // namespace rendezvous_error

// A failure that came from beneath the protocol (network, device key) rather than from the node.
constexpr bool isFromBeneath(const RendezvousError& error) {
  return std::holds_alternative<rendezvous_error::Network>(error) ||
         std::holds_alternative<rendezvous_error::DeviceKey>(error);
}

}  // namespace qv::rendezvous
