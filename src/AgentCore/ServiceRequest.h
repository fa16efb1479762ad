// What the session loop hands a request service, and what the service gives back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "AgentCore/ServiceFailure.h"
#include "Concurrency/AsyncStream.h"
#include "contracts/DeliveryRoom.h"
#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Id.h"
#include "core/Uuid.h"
#include "domain/CapabilitySet.h"
#include "domain/Identifiers.h"
#include "WireProtocol/MessageType.h"

namespace qv::agent {

// One client connection.
using ConnectionID = qv::Id<struct ConnectionIDTag, qv::Uuid>;

// A device holding every capability is a full client; any narrower set makes a delegated one.
QV_ENUM(DeviceClass, fullClient, delegated)

// What a service knows of the session a request came from.
struct SessionContext {
  domain::DeviceID device;
  domain::CapabilitySet capabilities;
  DeviceClass deviceClass = DeviceClass::delegated;
  ConnectionID connection;

  // The class follows the capabilities and is never given.
  static SessionContext make(domain::DeviceID device, domain::CapabilitySet capabilities, ConnectionID connection) {
    return {std::move(device), capabilities,
            capabilities.isRestricted() ? DeviceClass::delegated : DeviceClass::fullClient, connection};
  }

  friend bool operator==(const SessionContext&, const SessionContext&) = default;
};

struct ServiceRequest {
  wire::MessageType messageType;
  qv::Bytes payload;
  // The frame carried the binary-payload flag.
  bool isBinary = false;
  SessionContext session;
  // Every frame of the answer carries it.
  std::uint64_t requestID = 0;
  // The connection's delivery pacer; a service that streams much data asks it for room first.
  std::shared_ptr<contracts::DeliveryPacing> delivery;
  // Stopped once the request's session has ended: nobody waits for the answer any more.
  concurrency::CancelToken cancellation;
};

struct ServiceStreamItem {
  qv::Bytes payload;
  bool isBinary = false;
  // Absent: the item's frame carries the request's message type.
  std::optional<wire::MessageType> messageType;

  friend bool operator==(const ServiceStreamItem&, const ServiceStreamItem&) = default;
};

// The items of a streamed answer; a failure ends the stream and reaches the device as it is.
using ServiceItemStream = concurrency::AsyncStream<ServiceStreamItem, ServiceFailure>;

namespace ServiceOutcomeCase {
// One answer, sent as one response frame.
struct response {
  qv::Bytes payload;
  bool isBinary = false;
};
// Items sent as stream-item frames and a stream end.
struct stream {
  ServiceItemStream items;
};
struct failure {
  ServiceFailure failure;
};
// Taken; nothing is sent.
struct accepted {};
// The service does not serve this message type; the device gets "UNSUPPORTED_OPERATION".
struct unsupported {};
}  // namespace ServiceOutcomeCase

using ServiceOutcome = std::variant<ServiceOutcomeCase::response, ServiceOutcomeCase::stream, ServiceOutcomeCase::failure,
                                    ServiceOutcomeCase::accepted, ServiceOutcomeCase::unsupported>;

inline ServiceOutcome responseOutcome(qv::Bytes payload, bool isBinary = false) {
  return ServiceOutcomeCase::response{std::move(payload), isBinary};
}
inline ServiceOutcome failureOutcome(ServiceFailure failure) {
  return ServiceOutcomeCase::failure{std::move(failure)};
}

}  // namespace qv::agent
