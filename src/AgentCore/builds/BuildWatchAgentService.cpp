// Routes the three build-watch messages to the build-watch service and maps its refusals to the wire.
#include "AgentCore/builds/BuildWatchAgentService.h"

#include "AgentCore/RequestFraming.h"
#include "AgentCore/builds/BuildWatchService.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/BuildWatchContracts.h"

namespace qv::agent {

using concurrency::Async;
using contracts::BuildWatchErrorCode;
using wire::MessageType;

namespace {

ServiceFailure cicdFailure(std::string_view code, bool retryable) {
  return ServiceFailure{std::string(code), std::string(BuildWatchErrorCode::domain), retryable, std::nullopt};
}

using Answer = std::expected<contracts::BuildWatchStateDTO, BuildWatchFailure>;

}  // namespace

BuildWatchAgentService::BuildWatchAgentService(std::shared_ptr<BuildWatchService> watch) : watch_(std::move(watch)) {}

domain::CapabilitySet BuildWatchAgentService::requiredCapability(MessageType) const {
  return domain::CapabilitySet::view;
}

ServiceFailure BuildWatchAgentService::failure(BuildWatchFailure failure) {
  switch (failure) {
    case BuildWatchFailure::unknownProvider: return cicdFailure(BuildWatchErrorCode::unknownProvider, false);
    case BuildWatchFailure::malformedAPIRoot: return cicdFailure(BuildWatchErrorCode::malformedAPIRoot, false);
    case BuildWatchFailure::emptyToken: return cicdFailure(BuildWatchErrorCode::emptyToken, false);
    case BuildWatchFailure::keychainFailure: return cicdFailure(BuildWatchErrorCode::keychainFailure, true);
    case BuildWatchFailure::ioFailure: return cicdFailure(BuildWatchErrorCode::ioFailure, true);
  }
  return ServiceFailure::internalError;
}

std::optional<AccessSubject> BuildWatchAgentService::accessSubject(const ServiceRequest& request) const {
  std::optional<qv::Uuid> account;
  std::string kind;
  if (request.messageType == MessageType::entrustBuildAccount) {
    auto decoded = wire::WireCodec().decode<contracts::TrustBuildAccountRequest>(request.payload.span());
    if (decoded) account = decoded->accountID;
    kind = "trust";
  } else if (request.messageType == MessageType::forgetBuildAccount) {
    auto decoded = wire::WireCodec().decode<contracts::ForgetBuildAccountRequest>(request.payload.span());
    if (decoded) account = decoded->accountID;
    kind = "forget";
  }
  if (!account) return std::nullopt;
  AccessSubject subject;
  subject.detail = account->text();
  subject.kind = std::move(kind);
  return subject;
}

Async<ServiceOutcome> BuildWatchAgentService::handle(ServiceRequest request) {
  const auto type = request.messageType;
  const bool delegated = request.session.deviceClass == DeviceClass::delegated;
  auto watch = watch_;
  if (type == MessageType::entrustBuildAccount) {
    if (delegated) co_return failureOutcome(cicdFailure(BuildWatchErrorCode::notPermitted, false));
    auto entrust = [watch](contracts::TrustBuildAccountRequest asked) { return watch->trust(std::move(asked)); };
    co_return co_await framedRequest<contracts::TrustBuildAccountRequest>(request, entrust, &BuildWatchAgentService::failure);
  }
  if (type == MessageType::forgetBuildAccount) {
    if (delegated) co_return failureOutcome(cicdFailure(BuildWatchErrorCode::notPermitted, false));
    auto forget = [watch](contracts::ForgetBuildAccountRequest asked) -> Async<Answer> {
      co_return co_await watch->forget(asked.accountID);
    };
    co_return co_await framedRequest<contracts::ForgetBuildAccountRequest>(request, forget, &BuildWatchAgentService::failure);
  }
  if (type == MessageType::watchBuilds) {
    auto state = co_await watch->state();
    co_return encodedOutcome(state);
  }
  co_return ServiceOutcomeCase::unsupported{};
}

}  // namespace qv::agent
