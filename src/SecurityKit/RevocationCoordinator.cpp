// The revocation sequence.
#include "SecurityKit/RevocationCoordinator.h"

namespace qv::security {
namespace {

// Runs a closure that touches the disk on the blocking executor when there is one, inline otherwise.
template <class Closure>
concurrency::Async<std::invoke_result_t<Closure&>> offload(std::shared_ptr<concurrency::BlockingIOExecutor> blocking,
                                                           Closure closure) {
  if (!blocking) co_return closure();
  auto result = co_await blocking->run(std::move(closure));
  co_return std::move(*result);  // never cancelled: no token is given
}

}  // namespace

std::shared_ptr<RevocationCoordinator> RevocationCoordinator::make(
    std::shared_ptr<TrustStore> trustStore, std::shared_ptr<SecurityAuditLog> auditLog,
    std::shared_ptr<SessionTerminating> sessions, std::vector<std::shared_ptr<DeviceForgetting>> forgetting,
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking) {
  return std::make_shared<RevocationCoordinator>(Passkey{}, std::move(trustStore), std::move(auditLog),
                                                 std::move(sessions), std::move(forgetting), std::move(blocking));
}

RevocationCoordinator::RevocationCoordinator(Passkey, std::shared_ptr<TrustStore> trustStore,
                                             std::shared_ptr<SecurityAuditLog> auditLog,
                                             std::shared_ptr<SessionTerminating> sessions,
                                             std::vector<std::shared_ptr<DeviceForgetting>> forgetting,
                                             std::shared_ptr<concurrency::BlockingIOExecutor> blocking)
    : trustStore_(std::move(trustStore)),
      auditLog_(std::move(auditLog)),
      sessions_(std::move(sessions)),
      forgetting_(std::move(forgetting)),
      blocking_(std::move(blocking)) {}

concurrency::Async<std::expected<void, TrustStorageFailure>> RevocationCoordinator::revoke(DeviceID device,
                                                                                          Initiator initiator) {
  return run(shared_from_this(), std::move(device), initiator);
}

concurrency::Async<std::expected<void, TrustStorageFailure>> RevocationCoordinator::run(
    std::shared_ptr<RevocationCoordinator> self, DeviceID device, Initiator initiator) {
  auto mark = [self, device, initiator] {
    auto revoked = self->trustStore_->revoke(device);
    const auto kind = initiator == Initiator::mac ? SecurityEvent::Kind::deviceRevoked : SecurityEvent::Kind::deviceLeft;
    const auto outcome = revoked ? SecurityEvent::Outcome::succeeded : SecurityEvent::Outcome::failed;
    (void)self->auditLog_->record(kind, outcome, device);  // a lost audit line never stops a revocation
    return revoked;
  };
  const auto revoked = co_await offload(self->blocking_, std::move(mark));
  co_await self->sessions_->terminateSessions(device);
  for (const auto& observer : self->forgetting_) co_await observer->forget(device);
  auto findDelegates = [self, device] { return self->delegates(device); };
  auto delegates = co_await offload(self->blocking_, std::move(findDelegates));
  for (auto& delegate : delegates) {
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
