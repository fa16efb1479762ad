// Issuing and validating delegation grants.
#include "SecurityKit/DelegationValidation.h"

#include <algorithm>
#include <cmath>

#include "core/Coder.h"

namespace qv::security {
namespace {

qv::Timestamp wholeSeconds(std::int64_t seconds) { return qv::Timestamp(std::chrono::seconds(seconds)); }

std::expected<Delegation, DelegationError> signGrant(DeviceIdentity& identity, const WallClock& now,
                                                     const DeviceID& subject, const qv::Bytes& signingKey,
                                                     const qv::Bytes& agreementKey, CapabilitySet capabilities,
                                                     CapabilitySet issuerCapabilities, double lifetimeSeconds) {
  if (!capabilities.isDelegable(issuerCapabilities)) return std::unexpected(DelegationError::capabilitiesExceedIssuer);
  const auto issuedSeconds = qv::floorSeconds(now());
  const auto expiry = qv::fromSecondsSince1970(static_cast<double>(issuedSeconds) + lifetimeSeconds);
  if (!expiry) return std::unexpected(DelegationError::signingUnavailable);
  const auto issuedAt = wholeSeconds(issuedSeconds);
  const auto expiresAt = wholeSeconds(qv::floorSeconds(*expiry));
  const auto pair = identity.keyPair();
  if (!pair) return std::unexpected(DelegationError::signingUnavailable);
  const auto issuer = deviceID((*pair)->signingPublicKey().span());
  const auto content = Delegation::signedBytes(signingKey, agreementKey, issuer, capabilities, issuedAt, expiresAt);
  if (!content) return std::unexpected(DelegationError::signingUnavailable);
  auto signature = (*pair)->sign(content->span());
  if (!signature) return std::unexpected(DelegationError::signingUnavailable);
  return Delegation{subject, signingKey, agreementKey, issuer, capabilities, issuedAt, expiresAt, std::move(*signature)};
}

}  // namespace

DelegationSubject DelegationSubject::of(qv::Bytes signingKey, qv::Bytes agreementKey) {
  auto id = security::deviceID(signingKey.span());
  return {std::move(id), std::move(signingKey), std::move(agreementKey)};
}

std::string_view wireCode(DelegationError error) {
  switch (error) {
    case DelegationError::capabilitiesExceedIssuer: return "NOT_PERMITTED_FOR_DEVICE";
    case DelegationError::expired: return "DELEGATION_EXPIRED";
    case DelegationError::issuerRevoked: return "ACCESS_REVOKED";
    default: return "NOT_AUTHORIZED";
  }
}

std::optional<Delegation> decodeDelegation(std::string_view json) {
  auto delegation = qv::decodeText<Delegation>(json, qv::CodingContext::seconds());
  if (!delegation) return std::nullopt;
  return std::move(*delegation);
}

std::expected<Delegation, DelegationError> DelegationIssuer::issue(const DelegationSubject& subject,
                                                                   CapabilitySet capabilities,
                                                                   CapabilitySet issuerCapabilities,
                                                                   double lifetimeSeconds) {
  return signGrant(*identity_, now_, subject.deviceID, subject.signingKey, subject.agreementKey, capabilities,
                   issuerCapabilities, lifetimeSeconds);
}

std::expected<Delegation, DelegationError> DelegationIssuer::renew(const Delegation& previous,
                                                                   CapabilitySet issuerCapabilities,
                                                                   double lifetimeSeconds) {
  return signGrant(*identity_, now_, deviceID(previous.subjectSigningKey.span()), previous.subjectSigningKey,
                   previous.subjectAgreementKey, previous.capabilities, issuerCapabilities, lifetimeSeconds);
}

std::expected<ValidatedDelegation, DelegationError> DelegationValidator::validate(const Delegation& delegation,
                                                                                  ByteView presentedSigningKey) {
  if (!std::ranges::equal(delegation.subjectSigningKey.span(), presentedSigningKey))
    return std::unexpected(DelegationError::subjectMismatch);
  if (deviceID(presentedSigningKey) != delegation.subject) return std::unexpected(DelegationError::subjectMismatch);
  return validateIssuance(delegation);
}

std::expected<ValidatedDelegation, DelegationError> DelegationValidator::validateIssuance(const Delegation& delegation) {
  // The signature does not cover the subject: a submitted grant naming another device than its key
  // would let the approval enter a record under an identifier nobody holds the key of.
  if (deviceID(delegation.subjectSigningKey.span()) != delegation.subject)
    return std::unexpected(DelegationError::subjectMismatch);
  if (!trustStore_->loadIfNeeded()) return std::unexpected(DelegationError::issuerUnknown);
  const auto record = trustStore_->device(delegation.issuer);
  if (!record || !*record) return std::unexpected(DelegationError::issuerUnknown);
  const TrustedDevice& issuer = **record;
  if (issuer.isRevoked) return std::unexpected(DelegationError::issuerRevoked);
  const auto content = delegation.signedBytes();
  if (!content || !SignatureVerifier::isValid(delegation.signature.span(), content->span(), issuer.signingPublicKey.span()))
    return std::unexpected(DelegationError::invalidSignature);
  if (now_() >= delegation.expiresAt) return std::unexpected(DelegationError::expired);
  if (!delegation.capabilities.isDelegable(issuer.capabilities))
    return std::unexpected(DelegationError::capabilitiesExceedIssuer);
  return ValidatedDelegation{delegation, delegation.capabilities, issuer};
}

bool DelegationValidator::isPermitted(CapabilitySet required, const ValidatedDelegation& validated) const {
  if (now_() >= validated.delegation.expiresAt) return false;
  return validated.capabilities.contains(required);
}

}  // namespace qv::security
