// How the security module's failures describe themselves in logs: type, domain and case, never a secret.
#include <string>

#include "SecurityKit/DelegationValidation.h"
#include "SecurityKit/Pairing.h"
#include "SecurityKit/SealedPayloads.h"
#include "SecurityKit/SecretPasswordStore.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/SelfSignedCertificate.h"
#include "SecurityKit/TLSIdentity.h"

namespace qv::security {
namespace {

template <class E>
qv::ErrorInfo caseInfo(const char* type, E value, std::optional<std::string> underlying = std::nullopt) {
  return {type, "security", static_cast<std::int64_t>(value), std::move(underlying)};
}

std::optional<std::string> status(std::int32_t value, const char* label = "status") {
  if (value == 0) return std::nullopt;
  return std::string(label) + " " + std::to_string(value);
}

}  // namespace

qv::ErrorInfo errorInfo(KeyStoreError error) { return caseInfo("KeyStoreError", error); }
qv::ErrorInfo errorInfo(const KeyStoreFailure& failure) {
  return caseInfo("KeychainKeyStore.Failure", failure.kind, status(failure.status));
}
qv::ErrorInfo errorInfo(const TrustStorageFailure& failure) {
  return caseInfo("KeychainTrustStorage.Failure", failure.kind, status(failure.status));
}
qv::ErrorInfo errorInfo(const AuditStorageFailure& failure) {
  return caseInfo("FileAuditStorage.Failure", failure.kind, status(failure.systemError, "errno"));
}
qv::ErrorInfo errorInfo(CertificateError error) { return caseInfo("CertificateError", error); }
qv::ErrorInfo errorInfo(const TLSIdentityFailure& failure) {
  return caseInfo("TLSIdentityError", failure.kind, status(failure.status, "gnutls"));
}
qv::ErrorInfo errorInfo(DelegationError error) { return caseInfo("DelegationError", error); }
qv::ErrorInfo errorInfo(PairingError error) { return caseInfo("PairingError", error); }
qv::ErrorInfo errorInfo(const SealedPayloadFailure& failure) { return caseInfo("SealedPayloadFailure", failure.kind); }
qv::ErrorInfo errorInfo(const SecretPasswordFailure& failure) {
  return caseInfo("SecretPasswordFailure", failure.kind, status(failure.status));
}

}  // namespace qv::security
