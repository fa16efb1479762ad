// Checks of a submitted grant, the delegated watch's record and the audit events of each decision.
#include "AgentCore/DelegationApprovalService.h"

namespace qv::agent {

using concurrency::Async;
using security::SecurityEvent;
using Outcome = wire::SubmitDelegationResponse::Outcome;

DelegationApprovalService::DelegationApprovalService(std::shared_ptr<security::TrustStore> trustStore,
                                                     std::shared_ptr<security::SecurityAuditLog> auditLog,
                                                     security::WallClock now, Announce announce,
                                                     std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : parts_{trustStore, std::move(auditLog), now, security::DelegationValidator(trustStore, now)},
      announce_(std::move(announce)),
      blocking_(std::move(blocking)) {}

DelegationApprovalService::Decision DelegationApprovalService::decide(Parts& parts, const qv::Bytes& delegation,
                                                                      const std::string& displayName,
                                                                      const domain::DeviceID& from) {
  const Decision invalid{{Outcome::invalid, std::nullopt}, std::nullopt};
  // A failed audit write never changes the decision.
  auto audit = [&parts](SecurityEvent::Kind kind, SecurityEvent::Outcome outcome, const domain::DeviceID& device) {
    (void)parts.auditLog->record(kind, outcome, device);
  };

  auto grant = security::decodeDelegation(delegation.asText());
  if (!grant) {
    audit(SecurityEvent::Kind::delegationRejected, SecurityEvent::Outcome::failed, from);
    return invalid;
  }
  // A device may only submit grants it issued itself.
  if (grant->issuer != from) {
    audit(SecurityEvent::Kind::delegationRejected, SecurityEvent::Outcome::denied, from);
    return invalid;
  }
  auto validated = parts.validator.validateIssuance(*grant);
  if (!validated) {
    audit(SecurityEvent::Kind::delegationRejected, SecurityEvent::Outcome::failed, from);
    return invalid;
  }
  const auto rights = validated->capabilities;
  const Decision approved{{Outcome::approved, rights}, std::nullopt};

  // A look-up that fails counts as no record.
  auto existing = parts.trustStore->device(grant->subject);
  if (existing && *existing) {
    const auto& record = **existing;
    if (!record.isRevoked && record.delegatedBy == grant->issuer && rights.isSubset(record.capabilities)) {
      audit(SecurityEvent::Kind::delegationAccepted, SecurityEvent::Outcome::succeeded, grant->subject);
      return approved;
    }
  }

  security::TrustedDevice device;
  device.id = grant->subject;
  device.kind = security::DeviceKind::watch;
  device.displayName = displayName;
  device.signingPublicKey = grant->subjectSigningKey;
  device.agreementPublicKey = grant->subjectAgreementKey;
  device.pairedAt = parts.now();
  device.capabilities = rights;
  device.delegatedBy = grant->issuer;
  // Never over a directly paired device, nor over a delegate of another issuer.
  auto stored = parts.trustStore->storeDelegate(device);
  if (!stored) {
    audit(SecurityEvent::Kind::delegationRejected, SecurityEvent::Outcome::failed, grant->subject);
    return invalid;
  }
  if (!*stored) {
    audit(SecurityEvent::Kind::delegationRejected, SecurityEvent::Outcome::denied, from);
    return invalid;
  }
  audit(SecurityEvent::Kind::delegationAccepted, SecurityEvent::Outcome::succeeded, grant->subject);
  return {{Outcome::approved, rights}, grant->subject};
}

Async<wire::SubmitDelegationResponse> DelegationApprovalService::submit(qv::Bytes delegation, std::string displayName,
                                                                        domain::DeviceID from) {
  auto work = [parts = parts_, delegation = std::move(delegation), displayName, from]() mutable {
    return decide(parts, delegation, displayName, from);
  };
  auto decided = co_await blocking_->run(std::move(work));
  if (!decided) co_return wire::SubmitDelegationResponse{Outcome::invalid, std::nullopt};
  if (decided->announced && announce_) {
    auto announce = announce_;
    co_await announce(*decided->announced, std::move(displayName));
  }
  co_return decided->response;
}

}  // namespace qv::agent
