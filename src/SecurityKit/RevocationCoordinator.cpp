// The revocation sequence.
#include "SecurityKit/RevocationCoordinator.h"

namespace qv::security {

std::shared_ptr<RevocationCoordinator> RevocationCoordinator::make(
    std::shared_ptr<TrustStore> trustStore, std::shared_ptr<SecurityAuditLog> auditLog,
    std::shared_ptr<SessionTerminating> sessions, std::vector<std::shared_ptr<DeviceForgetting>> forgetting) {
  return std::make_shared<RevocationCoordinator>(Passkey{}, std::move(trustStore), std::move(auditLog),
                                                 std::move(sessions), std::move(forgetting));
}

RevocationCoordinator::RevocationCoordinator(Passkey, std::shared_ptr<TrustStore> trustStore,
                                             std::shared_ptr<SecurityAuditLog> auditLog,
                                             std::shared_ptr<SessionTerminating> sessions,
                                             std::vector<std::shared_ptr<DeviceForgetting>> forgetting)
    : trustStore_(std::move(trustStore)),
      auditLog_(std::move(auditLog)),
      sessions_(std::move(sessions)),
      forgetting_(std::move(forgetting)) {}

concurrency::Async<std::expected<void, TrustStorageFailure>> RevocationCoordinator::revoke(DeviceID device,
                                                                                          Initiator initiator) {
  return run(shared_from_this(), std::move(device), initiator);
}

concurrency::Async<std::expected<void, TrustStorageFailure>> RevocationCoordinator::run(
    std::shared_ptr<RevocationCoordinator> self, DeviceID device, Initiator initiator) {
  const auto revoked = self->trustStore_->revoke(device);
  const auto kind = initiator == Initiator::mac ? SecurityEvent::Kind::deviceRevoked : SecurityEvent::Kind::deviceLeft;
  const auto outcome = revoked ? SecurityEvent::Outcome::succeeded : SecurityEvent::Outcome::failed;
  (void)self->auditLog_->record(kind, outcome, device);  // a lost audit line never stops a revocation
  co_await self->sessions_->terminateSessions(device);
  for (const auto& observer : self->forgetting_) co_await observer->forget(device);
  for (auto& delegate : self->delegates(device)) {
    auto cascaded = co_await run(self, std::move(delegate), Initiator::mac);
    (void)cascaded;
  }
  co_return revoked;
}

std::vector<DeviceID> RevocationCoordinator::delegates(const DeviceID& device) {
  const auto devices = trustStore_->allDevices();
  if (!devices) return {};
  std::vector<DeviceID> ids;
  for (const auto& record : *devices)
    if (record.delegatedBy == device && !record.isRevoked) ids.push_back(record.id);
  return ids;
}

bool RevocationCoordinator::isRevoked(const DeviceID& device) {
  const auto record = trustStore_->device(device);
  return record && *record && (*record)->isRevoked;
}

}  // namespace qv::security
