// Delegation grants: issuing them on a paired device and checking them against the trust store.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "SecurityKit/DeviceKeyStore.h"
#include "SecurityKit/TrustStore.h"
#include "SecurityKit/WallClock.h"
#include "core/Enum.h"
#include "core/Error.h"
#include "core/Record.h"
#include "domain/Delegation.h"

namespace qv::security {

using qv::domain::Delegation;

// The device that receives a grant.
struct DelegationSubject {
  DeviceID deviceID;
  qv::Bytes signingKey;
  qv::Bytes agreementKey;

  // The identifier derived from the signing key.
  static DelegationSubject of(qv::Bytes signingKey, qv::Bytes agreementKey);
  friend bool operator==(const DelegationSubject&, const DelegationSubject&) = default;
};

QV_RECORD(DelegationSubject, deviceID, signingKey, agreementKey)

QV_ENUM(DelegationError, capabilitiesExceedIssuer, expired, issuerUnknown, issuerRevoked, invalidSignature,
        subjectMismatch, signingUnavailable)

// The error code a refusal carries on the wire.
std::string_view wireCode(DelegationError error);
qv::ErrorInfo errorInfo(DelegationError error);

struct ValidatedDelegation {
  Delegation delegation;
  CapabilitySet capabilities;
  // The issuer's record as read during the check.
  TrustedDevice issuer;
  friend bool operator==(const ValidatedDelegation&, const ValidatedDelegation&) = default;
};

// A grant as a Hello or a submission carries it: JSON with dates as seconds since 1970. None for
// anything else.
std::optional<Delegation> decodeDelegation(std::string_view json);

// Signs grants with this device's key pair.
class DelegationIssuer {
 public:
  DelegationIssuer(std::shared_ptr<DeviceIdentity> identity, WallClock now)
      : identity_(std::move(identity)), now_(std::move(now)) {}

  // Issued now, valid for `lifetimeSeconds` (both dates whole seconds, rounded down).
  std::expected<Delegation, DelegationError> issue(const DelegationSubject& subject, CapabilitySet capabilities,
                                                   CapabilitySet issuerCapabilities, double lifetimeSeconds);
  // A fresh grant for the same subject keys and rights.
  std::expected<Delegation, DelegationError> renew(const Delegation& previous, CapabilitySet issuerCapabilities,
                                                   double lifetimeSeconds);

 private:
  std::shared_ptr<DeviceIdentity> identity_;
  WallClock now_;
};

// Checks grants against the trust store. The subject is not covered by the signature: it is bound to the
// grant by requiring it to be the identifier derived from the grant's subject signing key.
class DelegationValidator {
 public:
  DelegationValidator(std::shared_ptr<TrustStore> trustStore, WallClock now)
      : trustStore_(std::move(trustStore)), now_(std::move(now)) {}

  // For a device connecting with the grant: `presentedSigningKey` is the key its TLS certificate pinned.
  std::expected<ValidatedDelegation, DelegationError> validate(const Delegation& delegation,
                                                               ByteView presentedSigningKey);
  // For a grant submitted by its issuer.
  std::expected<ValidatedDelegation, DelegationError> validateIssuance(const Delegation& delegation);
  // Unexpired and holding every bit of `required`.
  bool isPermitted(CapabilitySet required, const ValidatedDelegation& validated) const;

 private:
  std::shared_ptr<TrustStore> trustStore_;
  WallClock now_;
};

}  // namespace qv::security
