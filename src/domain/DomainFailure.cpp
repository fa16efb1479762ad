// Classifying umbrella failures, and a hash consistent with their equality.
#include "domain/DomainFailure.h"

#include "core/Hash.h"

namespace qv::domain {

bool isTransient(const DomainFailure& failure) {
  using namespace DomainFailureCase;
  if (auto value = qv::as<file>(failure)) return qv::is<FileServiceErrorCase::ioFailure>(value->error);
  if (auto value = qv::as<transfer>(failure)) return qv::is<TransferErrorCase::ioFailure>(value->error);
  if (auto value = qv::as<terminal>(failure)) return qv::is<TerminalErrorCase::ioFailure>(value->error);
  if (auto value = qv::as<connection>(failure)) {
    const auto& reason = value->failure;
    return qv::is<ConnectionFailureCase::agentOffline>(reason) || qv::is<ConnectionFailureCase::serversUnreachable>(reason) ||
           qv::is<ConnectionFailureCase::agentAbsent>(reason) || qv::is<ConnectionFailureCase::noNetwork>(reason);
  }
  return false;
}

bool needsUserAction(const DomainFailure& failure) {
  using namespace DomainFailureCase;
  if (auto value = qv::as<workspace>(failure)) return qv::is<WorkspaceErrorCase::rootUnavailable>(value->error);
  if (auto value = qv::as<git>(failure))
    return qv::is<GitServiceErrorCase::conflictsPresent>(value->error) ||
           qv::is<GitServiceErrorCase::authenticationRequired>(value->error);
  return qv::is<disabledOnMac>(failure);
}

}  // namespace qv::domain

std::size_t std::hash<qv::domain::DomainFailure>::operator()(const qv::domain::DomainFailure& failure) const noexcept {
  using namespace qv::domain;
  // The case and the inner case are hashed for every value; payloads only where they are plain, which
  // keeps equal values hashing alike.
  std::size_t seed = failure.index();
  std::visit(qv::overloaded{
                 [&](const DomainFailureCase::disabledOnMac& value) {
                   qv::hashCombine(seed, value.ability.has_value());
                   if (value.ability) qv::hashCombine(seed, std::hash<std::string>{}(*value.ability));
                 },
                 [&](const DomainFailureCase::connection& value) { qv::hashCombine(seed, value.failure.index()); },
                 [&](const auto& value) { qv::hashCombine(seed, value.error.index()); },
             },
             failure);
  return seed;
}
