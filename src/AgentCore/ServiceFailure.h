// A request's refusal or failure as the agent core and the request services hand it back, and the
// failures the core itself raises.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "contracts/ServiceErrorPayload.h"
#include "core/Record.h"
#include "domain/AgentPermissions.h"

namespace qv::agent {

struct ServiceFailure {
  // Upper-case words joined by underscores.
  std::string code;
  // "protocol", "security" and "agent" for the core's own failures; each service uses its own.
  std::string domain;
  bool retryable = false;
  std::optional<contracts::ServiceErrorDetails> details;

  static const ServiceFailure unsupportedOperation;
  static const ServiceFailure notPermittedForDevice;
  static const ServiceFailure notAuthorized;
  static const ServiceFailure internalError;
  static const ServiceFailure malformedMessage;
  // The owner turned the ability off; the details name it and nothing else.
  static ServiceFailure disabledOnMac(domain::AgentAbility ability);

  // The only form that goes on the wire.
  contracts::ServiceErrorPayload payload() const { return {code, domain, retryable, details}; }

  friend bool operator==(const ServiceFailure&, const ServiceFailure&) = default;
};
QV_RECORD(ServiceFailure, code, domain, retryable, details)

inline const ServiceFailure ServiceFailure::unsupportedOperation{"UNSUPPORTED_OPERATION", "protocol", false, {}};
inline const ServiceFailure ServiceFailure::notPermittedForDevice{"NOT_PERMITTED_FOR_DEVICE", "security", false, {}};
inline const ServiceFailure ServiceFailure::notAuthorized{"NOT_AUTHORIZED", "security", false, {}};
inline const ServiceFailure ServiceFailure::internalError{"INTERNAL_ERROR", "agent", false, {}};
inline const ServiceFailure ServiceFailure::malformedMessage{"MALFORMED_MESSAGE", "protocol", false, {}};

}  // namespace qv::agent

template <>
struct std::hash<qv::agent::ServiceFailure> {
  std::size_t operator()(const qv::agent::ServiceFailure& failure) const noexcept;
};
