// Admission of a presented key: trusted, let through to pairing, or refused with an audit entry.
#include "AgentCore/ConnectionAuthorizer.h"

#include "SecurityKit/DeviceKeyPair.h"

namespace qv::agent {

using concurrency::Async;
using security::SecurityEvent;

std::shared_ptr<ConnectionAuthorizer> ConnectionAuthorizer::make(
    const concurrency::Executor& executor, std::shared_ptr<security::TrustStore> trustStore,
    std::shared_ptr<security::SecurityAuditLog> auditLog, security::WallClock now,
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  return concurrency::makeActor<ConnectionAuthorizer>(executor, std::move(trustStore), std::move(auditLog),
                                                      std::move(now), std::move(blocking));
}

ConnectionAuthorizer::ConnectionAuthorizer(concurrency::Badge<ConnectionAuthorizer>,
                                           const concurrency::Executor& executor,
                                           std::shared_ptr<security::TrustStore> trustStore,
                                           std::shared_ptr<security::SecurityAuditLog> auditLog,
                                           security::WallClock now,
                                           std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : Actor(executor),
      trustStore_(std::move(trustStore)),
      auditLog_(std::move(auditLog)),
      now_(std::move(now)),
      blocking_(std::move(blocking)) {}

Async<void> ConnectionAuthorizer::openPairingWindow(Timestamp expiry) {
  return onStrand(&ConnectionAuthorizer::openOnStrand, expiry);
}
Async<void> ConnectionAuthorizer::closePairingWindow() { return onStrand(&ConnectionAuthorizer::closeOnStrand); }
Async<bool> ConnectionAuthorizer::isPairingWindowOpen() { return onStrand(&ConnectionAuthorizer::isOpenOnStrand); }
Async<Admission> ConnectionAuthorizer::admit(qv::Bytes signingPublicKey) {
  return onStrand(&ConnectionAuthorizer::admitOnStrand, std::move(signingPublicKey));
}

bool ConnectionAuthorizer::isOpenOnStrand() const { return pairingWindowExpiry_ && now_() < *pairingWindowExpiry_; }

Async<Admission> ConnectionAuthorizer::admitOnStrand(qv::Bytes signingPublicKey) {
  // The window is read once, before anything suspends.
  const bool windowOpen = isOpenOnStrand();
  auto decide = [trustStore = trustStore_, auditLog = auditLog_, windowOpen,
                 key = std::move(signingPublicKey)]() -> Admission {
    auto verified = trustStore->verify(key.span());
    if (verified && *verified) {
      // A last-seen time that cannot be saved changes nothing.
      (void)trustStore->markSeen((**verified).id);
      return AdmissionCase::trusted{(**verified).id};
    }
    const auto device = security::deviceID(key.span());
    // The window comes before revocation: a revoked device may pair again while it is open.
    if (windowOpen) {
      (void)auditLog->record(SecurityEvent::Kind::pairingStarted, SecurityEvent::Outcome::succeeded, device);
      return AdmissionCase::pairing{};
    }
    auto record = trustStore->device(device);
    (void)auditLog->record(SecurityEvent::Kind::authenticationFailed, SecurityEvent::Outcome::denied, device);
    const bool revoked = record && *record && (**record).isRevoked;
    return AdmissionCase::denied{revoked ? AdmissionCase::denied::Denial::accessRevoked
                                         : AdmissionCase::denied::Denial::notPaired};
  };
  auto decided = co_await blocking_->run(std::move(decide));
  if (!decided) co_return AdmissionCase::denied{AdmissionCase::denied::Denial::notPaired};
  co_return std::move(*decided);
}

}  // namespace qv::agent
