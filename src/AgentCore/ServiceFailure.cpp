// The switched-off failure and a hash that agrees with equality.
#include "AgentCore/ServiceFailure.h"

#include "core/Hash.h"

namespace qv::agent {

ServiceFailure ServiceFailure::disabledOnMac(domain::AgentAbility ability) {
  return {"DISABLED_ON_MAC", "security", false,
          contracts::ServiceErrorDetails::forAbility(std::string(qv::rawValue(ability)))};
}

}  // namespace qv::agent

std::size_t std::hash<qv::agent::ServiceFailure>::operator()(const qv::agent::ServiceFailure& failure) const noexcept {
  // The presence of details goes in first, so absent details never hash like empty ones by accident.
  std::size_t seed = failure.details.has_value() ? 1 : 0;
  qv::hashCombine(seed, std::hash<std::string>{}(failure.code));
  qv::hashCombine(seed, std::hash<std::string>{}(failure.domain));
  qv::hashCombine(seed, std::hash<bool>{}(failure.retryable));
  if (failure.details) qv::hashCombine(seed, std::hash<qv::contracts::ServiceErrorDetails>{}(*failure.details));
  return seed;
}
