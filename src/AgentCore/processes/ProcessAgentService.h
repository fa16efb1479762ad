// The processes domain's request service: snapshots and paced watches of the process table, signals, and
// managed processes (define, control, change, remove, logs and change subscriptions). It is also the
// in-process port of the process back end, and fans every managed-process change out to its subscribers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AgentCore/AgentService.h"
#include "AgentCore/processes/ManagedChangeBroadcaster.h"
#include "contracts/ProcessServicePort.h"
#include "SecurityKit/SecurityEvent.h"
#include "processes/ManagedProcessRunner.h"

namespace qv::concurrency {
class BlockingIOExecutor;
}
namespace qv::processes {
class ManagedRegistry;
class ProcessObserver;
class ProcessSampler;
class ProcessSignaller;
class WorkspaceDirectoryResolving;
}  // namespace qv::processes
namespace qv::security {
class SecurityAuditLog;
}  // namespace qv::security

namespace qv::agent {

class ProcessAgentService final : public AgentService,
                                  public contracts::ProcessServicePort,
                                  public std::enable_shared_from_this<ProcessAgentService> {
 public:
  // Told once for each managed process a removal really removed.
  using Removed = std::function<concurrency::Async<void>(domain::ManagedProcessID)>;

  struct Parts {
    // Where the stream relays run.
    concurrency::Executor executor;
    std::shared_ptr<processes::ProcessSampler> sampler;
    std::shared_ptr<processes::ProcessObserver> observer;
    std::shared_ptr<processes::ProcessSignaller> signaller;
    std::shared_ptr<processes::ManagedRegistry> registry;
    std::shared_ptr<processes::WorkspaceDirectoryResolving> directories;
    // Absent: nothing is audited and nothing else changes.
    std::shared_ptr<security::SecurityAuditLog> auditLog;
    // Where audit entries are written.
    std::shared_ptr<concurrency::BlockingIOExecutor> blocking;
    Removed removed;
    // When a list was taken; the system clock when empty.
    std::function<qv::Timestamp()> now;
  };

  // Feeds the registry's own change reports into the service's fan-out; holds the broadcaster only.
  class StateBridge final : public processes::ManagedProcessObserving {
   public:
    explicit StateBridge(std::shared_ptr<ManagedChangeBroadcaster> changes);
    concurrency::Async<void> managedProcessDidChange(domain::ManagedProcess process) override;

   private:
    std::shared_ptr<ManagedChangeBroadcaster> changes_;
  };

  explicit ProcessAgentService(Parts parts);

  // MARK: AgentService
  wire::ServiceDomain domain() const override { return wire::ServiceDomain::processes; }
  domain::CapabilitySet requiredCapability(wire::MessageType type) const override;
  std::optional<domain::AgentAbility> requiredAbility(wire::MessageType type) const override;
  concurrency::Async<ServiceOutcome> handle(ServiceRequest request) override;

  // MARK: ProcessServicePort
  Result<std::vector<domain::ProcessSnapshot>> snapshot(bool includeForeign) override;
  SnapshotStream observe(qv::Duration interval, bool includeForeign) override;
  Result<void> signal(domain::ProcessSignal signal, domain::ProcessID pid, domain::OperationToken token) override;
  Result<std::vector<domain::ManagedProcess>> managedProcesses() override;
  Result<domain::ManagedProcess> define(std::string name, domain::ManagedProcessDefinition definition,
                                        domain::RestartPolicy restartPolicy, domain::OperationToken token) override;
  Result<domain::ManagedProcess> control(domain::ManagedProcessAction action, domain::ManagedProcessID process,
                                         domain::OperationToken token) override;
  Result<domain::ManagedProcess> update(domain::ManagedProcessID process, std::string name,
                                        domain::ManagedProcessDefinition definition,
                                        domain::RestartPolicy restartPolicy, domain::OperationToken token) override;
  Result<void> remove(domain::ManagedProcessID process, domain::OperationToken token) override;
  LogStream logs(domain::ManagedProcessID process, std::optional<std::uint64_t> fromSequence) override;
  ChangeStream changes() override;

  // The wire failure of a process error: domain "processes"; only "UNAVAILABLE" is retryable.
  static ServiceFailure failure(const domain::ProcessError& error);
  // The first of the registry's change observers.
  std::shared_ptr<processes::ManagedProcessObserving> stateBridge() const;
  const std::shared_ptr<ManagedChangeBroadcaster>& broadcaster() const { return changes_; }

 private:
  concurrency::Async<ServiceOutcome> takeSnapshot(ServiceRequest request);
  concurrency::Async<ServiceOutcome> signalProcess(ServiceRequest request);
  concurrency::Async<ServiceOutcome> listManaged(ServiceRequest request);
  concurrency::Async<ServiceOutcome> controlManaged(ServiceRequest request);
  concurrency::Async<ServiceOutcome> defineManaged(ServiceRequest request);
  concurrency::Async<ServiceOutcome> updateManaged(ServiceRequest request);
  concurrency::Async<ServiceOutcome> removeManaged(ServiceRequest request);
  ServiceOutcome watchProcesses(const ServiceRequest& request);
  ServiceOutcome streamLogs(const ServiceRequest& request);
  ServiceOutcome subscribeToChanges();

  // The back-end calls with the device that asked; the port's operations pass none.
  Result<domain::ManagedProcess> defineFor(std::string name, domain::ManagedProcessDefinition definition,
                                           domain::RestartPolicy restartPolicy, domain::OperationToken token,
                                           std::string requester);
  Result<domain::ManagedProcess> controlFor(domain::ManagedProcessAction action, domain::ManagedProcessID process,
                                            domain::OperationToken token, std::string requester);
  Result<domain::ManagedProcess> updateFor(domain::ManagedProcessID process, std::string name,
                                           domain::ManagedProcessDefinition definition,
                                           domain::RestartPolicy restartPolicy, domain::OperationToken token,
                                           std::string requester);
  Result<std::optional<domain::ManagedProcess>> removeFor(domain::ManagedProcessID process,
                                                          domain::OperationToken token, std::string requester);
  qv::Timestamp now() const;
  // A failure of the audit trail changes nothing.
  concurrency::Async<void> audit(security::SecurityEvent::Kind kind, security::SecurityEvent::Outcome outcome,
                                 domain::DeviceID device);

  Parts parts_;
  std::shared_ptr<ManagedChangeBroadcaster> changes_;
};

}  // namespace qv::agent
