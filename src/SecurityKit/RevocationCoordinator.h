// Revoking a device: its record, the audit trail, its sessions, whatever remembers it, and its delegates.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TrustStore.h"
#include "core/Enum.h"

namespace qv::security {

// Ends every live session of a device and returns when they are ended (the session registry).
class SessionTerminating {
 public:
  virtual ~SessionTerminating() = default;
  virtual concurrency::Async<void> terminateSessions(DeviceID device) = 0;
};

// Drops the per-device state its owner keeps (push recipients, live activities, ...).
class DeviceForgetting {
 public:
  virtual ~DeviceForgetting() = default;
  virtual concurrency::Async<void> forget(DeviceID device) = 0;
};

class RevocationCoordinator : public std::enable_shared_from_this<RevocationCoordinator> {
  struct Passkey {};

 public:
  QV_NESTED_ENUM(Initiator, mac, device)

  // The trust store and the audit log touch the disk: with `blocking` their calls run on that executor
  // instead of the caller's io thread.
  static std::shared_ptr<RevocationCoordinator> make(
      std::shared_ptr<TrustStore> trustStore, std::shared_ptr<SecurityAuditLog> auditLog,
      std::shared_ptr<SessionTerminating> sessions, std::vector<std::shared_ptr<DeviceForgetting>> forgetting,
      std::shared_ptr<concurrency::BlockingIOExecutor> blocking = nullptr);
  RevocationCoordinator(Passkey, std::shared_ptr<TrustStore> trustStore, std::shared_ptr<SecurityAuditLog> auditLog,
                        std::shared_ptr<SessionTerminating> sessions,
                        std::vector<std::shared_ptr<DeviceForgetting>> forgetting,
                        std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  // Every step runs even when an earlier one failed; the trust store's error, if any, comes at the end.
  // Delegates are revoked depth first, always as revoked at this computer.
  concurrency::Async<std::expected<void, TrustStorageFailure>> revoke(DeviceID device, Initiator initiator);
  // The unrevoked devices this one vouched for, oldest first; none when the store cannot be read.
  std::vector<DeviceID> delegates(const DeviceID& device);
  // False for an unknown device or a store that cannot be read.
  bool isRevoked(const DeviceID& device);

 private:
  static concurrency::Async<std::expected<void, TrustStorageFailure>> run(std::shared_ptr<RevocationCoordinator> self,
                                                                          DeviceID device, Initiator initiator);

  std::shared_ptr<TrustStore> trustStore_;
  std::shared_ptr<SecurityAuditLog> auditLog_;
  std::shared_ptr<SessionTerminating> sessions_;
  std::vector<std::shared_ptr<DeviceForgetting>> forgetting_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::security
