// AI failures on the wire, and the device side's AI failure in the umbrella failure.
#include "contracts/AIErrors.h"

#include "domain/ProtocolVersion.h"

namespace qv::contracts {

ServiceErrorPayload aiErrorPayload(const domain::AIServiceError& error) {
  return wireErrorPayload(AIErrorCode::domain, AIErrorCode::table[error.index()]);
}

ServiceErrorPayload aiErrorPayload(std::string_view code) {
  return wireErrorPayload(AIErrorCode::domain, WireErrorRow{code});
}

domain::DomainFailure domainFailure(const RemoteAIError& error) {
  using namespace domain;
  return std::visit(qv::overloaded{
                        [](const RemoteAIErrorCase::service& value) -> DomainFailure {
                          return DomainFailureCase::ai{value.error};
                        },
                        [](const RemoteAIErrorCase::unavailable&) -> DomainFailure {
                          return DomainFailureCase::connection{ConnectionFailureCase::agentOffline{}};
                        },
                        [](const RemoteAIErrorCase::incompatible&) -> DomainFailure {
                          return DomainFailureCase::connection{ConnectionFailureCase::incompatibleProtocol{
                              ProtocolVersion::current, ProtocolVersion::current}};
                        },
                        [](const RemoteAIErrorCase::disabledOnMac& value) -> DomainFailure {
                          return DomainFailureCase::disabledOnMac{value.ability};
                        },
                    },
                    error);
}

std::optional<domain::AIServiceError> serviceError(const RemoteAIError& error) {
  if (const auto* failed = std::get_if<RemoteAIErrorCase::service>(&error)) return failed->error;
  return std::nullopt;
}

}  // namespace qv::contracts
