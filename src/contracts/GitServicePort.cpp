// The device side's git error in the umbrella failure's terms.
#include "contracts/GitServicePort.h"

#include "domain/ProtocolVersion.h"

namespace qv::contracts {

std::optional<domain::GitServiceError> serviceError(const RemoteGitError& error) {
  if (const auto* service = std::get_if<RemoteGitErrorCase::service>(&error)) return service->error;
  return std::nullopt;
}

domain::DomainFailure domainFailure(const RemoteGitError& error) {
  if (const auto* service = std::get_if<RemoteGitErrorCase::service>(&error))
    return domain::DomainFailureCase::git{service->error};
  if (std::holds_alternative<RemoteGitErrorCase::unavailable>(error))
    return domain::DomainFailureCase::connection{domain::ConnectionFailureCase::agentOffline{}};
  return domain::DomainFailureCase::connection{domain::ConnectionFailureCase::incompatibleProtocol{
      domain::ProtocolVersion::current, domain::ProtocolVersion::current}};
}

}  // namespace qv::contracts
