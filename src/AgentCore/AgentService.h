// The interface every request service implements, and the capability each service domain requires.
#pragma once

#include <optional>

#include "AgentCore/AccessRecording.h"
#include "AgentCore/ServiceRequest.h"
#include "Concurrency/Async.h"
#include "domain/AgentPermissions.h"
#include "domain/CapabilitySet.h"
#include "WireProtocol/MessageType.h"

namespace qv::agent {

// The capability a session needs for any message of a domain; control and workspace need none.
domain::CapabilitySet requiredCapability(wire::ServiceDomain domain);

class AgentService {
 public:
  virtual ~AgentService() = default;

  // The registry files the service under it.
  virtual wire::ServiceDomain domain() const = 0;
  // What a session must hold for this message type; the empty set means nothing.
  virtual domain::CapabilitySet requiredCapability(wire::MessageType type) const = 0;
  // The owner's switch a message type needs, judged on the type alone.
  virtual std::optional<domain::AgentAbility> requiredAbility(wire::MessageType) const { return std::nullopt; }
  // The switch this particular request needs; the registry asks this one. It may read the payload.
  virtual std::optional<domain::AgentAbility> requiredAbility(const ServiceRequest& request) const {
    return requiredAbility(request.messageType);
  }
  // Serves the request; every failure is an outcome, never an exception.
  virtual concurrency::Async<ServiceOutcome> handle(ServiceRequest request) = 0;
  // What the request touches, for the journal when it is refused.
  virtual std::optional<AccessSubject> accessSubject(const ServiceRequest&) const { return std::nullopt; }
  // The same once the service has answered; it may read the answer.
  virtual std::optional<AccessSubject> accessSubject(const ServiceRequest&, const ServiceOutcome&) const {
    return std::nullopt;
  }
};

}  // namespace qv::agent
