// Building wire error details and hashing error payloads consistently with their equality.
#include "contracts/ServiceErrorPayload.h"

#include "core/Coder.h"
#include "core/Hash.h"

namespace qv::contracts {

QV_CONTRACT_ANY_PAYLOAD_CODING(EmptyRequest)

ServiceErrorDetails ServiceErrorDetails::forAbility(std::string ability) {
  ServiceErrorDetails details;
  details.ability = std::move(ability);
  return details;
}

ServiceErrorDetails ServiceErrorDetails::forLimit(std::int64_t limit) {
  ServiceErrorDetails details;
  details.limit = limit;
  return details;
}

ServiceErrorPayload wireErrorPayload(std::string_view domain, const WireErrorRow& row) {
  return ServiceErrorPayload{std::string(row.code), std::string(domain), row.retryable, std::nullopt};
}

}  // namespace qv::contracts

namespace {

// Absent and present values hash apart; a present value adds its own hash.
template <class T, class Hash = std::hash<T>>
void combineOptional(std::size_t& seed, const std::optional<T>& value, Hash hash = {}) {
  qv::hashCombine(seed, value.has_value());
  if (value) qv::hashCombine(seed, hash(*value));
}

std::size_t hashComponents(const std::vector<std::string>& components) {
  std::size_t seed = components.size();
  for (const auto& component : components) qv::hashCombine(seed, std::hash<std::string>{}(component));
  return seed;
}

}  // namespace

std::size_t std::hash<qv::contracts::ServiceErrorDetails>::operator()(
    const qv::contracts::ServiceErrorDetails& details) const noexcept {
  std::size_t seed = 0;
  // The nested file revision and database value contribute only their presence and a few plain
  // fields: that keeps equal details hashing alike.
  combineOptional(seed, details.currentRevision, [](const qv::contracts::FileRevisionDTO& revision) {
    return std::hash<std::int64_t>{}(revision.size);
  });
  combineOptional(seed, details.limit);
  combineOptional(seed, details.exitCode);
  combineOptional(seed, details.changeCount);
  combineOptional(seed, details.conflictedPaths, [](const std::vector<std::vector<std::string>>& paths) {
    std::size_t inner = paths.size();
    for (const auto& path : paths) qv::hashCombine(inner, hashComponents(path));
    return inner;
  });
  combineOptional(seed, details.remote);
  combineOptional(seed, details.rejection);
  combineOptional(seed, details.operationState);
  combineOptional(seed, details.reference);
  combineOptional(seed, details.missingPath, hashComponents);
  combineOptional(seed, details.launchFailure);
  combineOptional(seed, details.systemCode);
  combineOptional(seed, details.ability);
  combineOptional(seed, details.databaseMessage);
  combineOptional(seed, details.currentValue, [](const qv::contracts::DatabaseValueDTO& value) {
    return static_cast<std::size_t>(value.kind);
  });
  return seed;
}

std::size_t std::hash<qv::contracts::ServiceErrorPayload>::operator()(
    const qv::contracts::ServiceErrorPayload& payload) const noexcept {
  std::size_t seed = std::hash<std::string>{}(payload.code);
  qv::hashCombine(seed, std::hash<std::string>{}(payload.domain));
  qv::hashCombine(seed, payload.retryable);
  combineOptional(seed, payload.details);
  return seed;
}

QV_CODED_HERE(qv::contracts, ServiceErrorDetails, ServiceErrorPayload)
