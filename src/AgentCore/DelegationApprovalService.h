// Decides a delegation that a paired device submits for another of the owner's devices, and keeps the
// receiving device in the trust store as a delegated watch. Nobody at the computer is asked.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AgentCore/ControlAgentService.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "SecurityKit/DelegationValidation.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "SecurityKit/TrustStore.h"
#include "SecurityKit/WallClock.h"

namespace qv::agent {

class DelegationApprovalService final : public DelegationApproving {
 public:
  // Told about a delegated device once it has been stored: its id and the name it was given.
  using Announce = std::function<concurrency::Async<void>(domain::DeviceID, std::string)>;

  DelegationApprovalService(std::shared_ptr<security::TrustStore> trustStore,
                            std::shared_ptr<security::SecurityAuditLog> auditLog, security::WallClock now,
                            Announce announce, std::shared_ptr<concurrency::BlockingIOExecutor> blocking);

  // Only `approved` with the granted rights or `invalid`; which check failed is in the audit log only.
  concurrency::Async<wire::SubmitDelegationResponse> submit(qv::Bytes delegation, std::string displayName,
                                                            domain::DeviceID from) override;

  // The trust-store and audit-log part of a submission; it may touch the disk. Gives the device to
  // announce when a record was stored.
  struct Decision {
    wire::SubmitDelegationResponse response;
    std::optional<domain::DeviceID> announced;
  };
  struct Parts {
    std::shared_ptr<security::TrustStore> trustStore;
    std::shared_ptr<security::SecurityAuditLog> auditLog;
    security::WallClock now;
    security::DelegationValidator validator;
  };
  static Decision decide(Parts& parts, const qv::Bytes& delegation, const std::string& displayName,
                         const domain::DeviceID& from);

 private:
  Parts parts_;
  Announce announce_;
  std::shared_ptr<concurrency::BlockingIOExecutor> blocking_;
};

}  // namespace qv::agent
