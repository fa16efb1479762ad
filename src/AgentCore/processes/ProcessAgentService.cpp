// The processes domain's message table, its one-shot requests, and the port operations they share.
#include "AgentCore/processes/ProcessAgentService.h"

#include "AgentCore/RequestFraming.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "SecurityKit/SecurityAuditLog.h"
#include "WireProtocol/WireCodec.h"
#include "contracts/ProcessErrors.h"
#include "contracts/TerminalContracts.h"
#include "core/Time.h"
#include "processes/ManagedRegistry.h"
#include "processes/ProcessObserver.h"
#include "processes/ProcessSampler.h"
#include "processes/ProcessSignaller.h"

namespace qv::agent {

using concurrency::Async;
using domain::ProcessError;
using security::SecurityEvent;
using wire::MessageType;

namespace {

template <class T>
std::optional<T> decoded(const ServiceRequest& request) {
  auto value = wire::WireCodec().decode<T>(request.payload.span());
  if (!value) return std::nullopt;
  return std::move(*value);
}

domain::ManagedProcessDefinition definitionOf(const contracts::ManagedProcessDefinitionDTO& given,
                                              domain::WorkspacePath directory) {
  return {given.command, given.arguments, std::move(directory), given.environment};
}

domain::WorkspacePath directoryOf(const contracts::ManagedProcessDefinitionDTO& given) {
  return domain::WorkspacePath{domain::WorkspaceID{given.workspace}, given.directory};
}

// The device a request's operation is remembered under.
std::string requesterOf(const ServiceRequest& request) { return request.session.device.rawValue; }

}  // namespace

ProcessAgentService::StateBridge::StateBridge(std::shared_ptr<ManagedChangeBroadcaster> changes)
    : changes_(std::move(changes)) {}

Async<void> ProcessAgentService::StateBridge::managedProcessDidChange(domain::ManagedProcess process) {
  changes_->send(contracts::ManagedProcessChangeCase::changed{std::move(process)});
  co_return;
}

ProcessAgentService::ProcessAgentService(Parts parts)
    : parts_(std::move(parts)), changes_(std::make_shared<ManagedChangeBroadcaster>()) {}

std::shared_ptr<processes::ManagedProcessObserving> ProcessAgentService::stateBridge() const {
  return std::make_shared<StateBridge>(changes_);
}

qv::Timestamp ProcessAgentService::now() const {
  return parts_.now ? parts_.now() : SystemClock::shared().now();
}

// MARK: Gates and routing

namespace {

// Reading the table, the managed list and logs needs only the view capability and no switch.
bool onlyReads(MessageType type) {
  return type == MessageType::processSnapshot || type == MessageType::watchProcesses ||
         type == MessageType::listManagedProcesses || type == MessageType::readProcessLogs;
}

}  // namespace

domain::CapabilitySet ProcessAgentService::requiredCapability(MessageType type) const {
  return onlyReads(type) ? domain::CapabilitySet::view : domain::CapabilitySet::processControl;
}

std::optional<domain::AgentAbility> ProcessAgentService::requiredAbility(MessageType type) const {
  if (onlyReads(type)) return std::nullopt;
  if (type == MessageType::signalProcess) return domain::AgentAbility::terminateProcesses;
  return domain::AgentAbility::manageProcesses;
}

ServiceFailure ProcessAgentService::failure(const ProcessError& error) {
  auto payload = contracts::processErrorPayload(error);
  return ServiceFailure{std::move(payload.code), std::move(payload.domain), payload.retryable,
                        std::move(payload.details)};
}

Async<ServiceOutcome> ProcessAgentService::handle(ServiceRequest request) {
  const auto type = request.messageType;
  if (type == MessageType::processSnapshot) co_return co_await takeSnapshot(std::move(request));
  if (type == MessageType::signalProcess) co_return co_await signalProcess(std::move(request));
  if (type == MessageType::listManagedProcesses) co_return co_await listManaged(std::move(request));
  if (type == MessageType::managedProcessCommand) co_return co_await controlManaged(std::move(request));
  if (type == MessageType::defineManagedProcess) co_return co_await defineManaged(std::move(request));
  if (type == MessageType::managedProcessChanged) co_return co_await updateManaged(std::move(request));
  if (type == MessageType::removeManagedProcess) co_return co_await removeManaged(std::move(request));
  if (type == MessageType::watchProcesses) co_return watchProcesses(request);
  if (type == MessageType::readProcessLogs) co_return streamLogs(request);
  if (type == MessageType::subscribeProcessState) co_return subscribeToChanges();
  co_return ServiceOutcomeCase::unsupported{};
}

// MARK: One-shot requests

Async<ServiceOutcome> ProcessAgentService::takeSnapshot(ServiceRequest request) {
  auto call = [this](contracts::ProcessSnapshotRequest asked) -> Result<contracts::ProcessSnapshotListDTO> {
    auto taken = co_await snapshot(asked.includeForeign);
    if (!taken) co_return std::unexpected(taken.error());
    co_return contracts::toDTO(*taken, now());
  };
  co_return co_await framedRequest<contracts::ProcessSnapshotRequest>(request, call, &failure);
}

Async<ServiceOutcome> ProcessAgentService::signalProcess(ServiceRequest request) {
  auto call = [this, requester = requesterOf(request)](
                  contracts::SignalProcessRequest asked) -> Result<contracts::AcknowledgementDTO> {
    auto sent = co_await parts_.signaller->signal(contracts::toDomain(asked.signal), domain::ProcessID{asked.pid},
                                                  domain::OperationToken{asked.token}, requester);
    if (!sent) co_return std::unexpected(sent.error());
    co_return contracts::AcknowledgementDTO{};
  };
  co_return co_await framedRequest<contracts::SignalProcessRequest>(request, call, &failure);
}

Async<ServiceOutcome> ProcessAgentService::listManaged(ServiceRequest request) {
  auto call = [this](contracts::ManagedProcessesRequest) -> Result<contracts::ManagedProcessListDTO> {
    auto listed = co_await managedProcesses();
    if (!listed) co_return std::unexpected(listed.error());
    contracts::ManagedProcessListDTO list;
    for (const auto& process : *listed) list.processes.push_back(contracts::toDTO(process));
    co_return list;
  };
  co_return co_await framedRequest<contracts::ManagedProcessesRequest>(request, call, &failure);
}

Async<ServiceOutcome> ProcessAgentService::controlManaged(ServiceRequest request) {
  auto call = [this, requester = requesterOf(request)](
                  contracts::ControlManagedRequest asked) -> Result<contracts::ManagedProcessDTO> {
    auto process = co_await controlFor(contracts::toDomain(asked.action), domain::ManagedProcessID{asked.process},
                                       domain::OperationToken{asked.token}, requester);
    if (!process) co_return std::unexpected(process.error());
    co_return contracts::toDTO(*process);
  };
  co_return co_await framedRequest<contracts::ControlManagedRequest>(request, call, &failure);
}

Async<ServiceOutcome> ProcessAgentService::defineManaged(ServiceRequest request) {
  auto asked = decoded<contracts::DefineManagedRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  // The folder is checked before the owner is asked about it.
  auto folder = co_await parts_.directories->resolveDirectory(directoryOf(asked->definition));
  if (!folder) co_return failureOutcome(failure(folder.error()));
  auto process = co_await defineFor(asked->name, definitionOf(asked->definition, folder->path),
                                    contracts::toDomain(asked->restartPolicy), domain::OperationToken{asked->token},
                                    requesterOf(request));
  const auto& device = request.session.device;
  if (process) {
    co_await audit(SecurityEvent::Kind::managedProcessDefined, SecurityEvent::Outcome::succeeded, device);
    co_return encodedOutcome(contracts::toDTO(*process));
  }
  if (std::holds_alternative<domain::ProcessErrorCase::definitionNotConfirmed>(process.error()))
    co_await audit(SecurityEvent::Kind::managedProcessDefined, SecurityEvent::Outcome::denied, device);
  co_return failureOutcome(failure(process.error()));
}

Async<ServiceOutcome> ProcessAgentService::updateManaged(ServiceRequest request) {
  auto asked = decoded<contracts::UpdateManagedRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto folder = co_await parts_.directories->resolveDirectory(directoryOf(asked->definition));
  if (!folder) co_return failureOutcome(failure(folder.error()));
  auto process = co_await updateFor(domain::ManagedProcessID{asked->process}, asked->name,
                                    definitionOf(asked->definition, folder->path),
                                    contracts::toDomain(asked->restartPolicy), domain::OperationToken{asked->token},
                                    requesterOf(request));
  const auto& device = request.session.device;
  if (process) {
    co_await audit(SecurityEvent::Kind::managedProcessChanged, SecurityEvent::Outcome::succeeded, device);
    co_return encodedOutcome(contracts::toDTO(*process));
  }
  // A launch that failed after the change was applied still changed the definition.
  if (std::holds_alternative<domain::ProcessErrorCase::launchFailed>(process.error()))
    co_await audit(SecurityEvent::Kind::managedProcessChanged, SecurityEvent::Outcome::succeeded, device);
  if (std::holds_alternative<domain::ProcessErrorCase::definitionNotConfirmed>(process.error()))
    co_await audit(SecurityEvent::Kind::managedProcessChanged, SecurityEvent::Outcome::denied, device);
  co_return failureOutcome(failure(process.error()));
}

Async<ServiceOutcome> ProcessAgentService::removeManaged(ServiceRequest request) {
  auto asked = decoded<contracts::RemoveManagedRequest>(request);
  if (!asked) co_return failureOutcome(ServiceFailure::malformedMessage);
  auto removed = co_await removeFor(domain::ManagedProcessID{asked->process}, domain::OperationToken{asked->token},
                                    requesterOf(request));
  if (!removed) co_return failureOutcome(failure(removed.error()));
  if (*removed)
    co_await audit(SecurityEvent::Kind::managedProcessRemoved, SecurityEvent::Outcome::succeeded,
                   request.session.device);
  co_return encodedOutcome(contracts::AcknowledgementDTO{});
}

Async<void> ProcessAgentService::audit(SecurityEvent::Kind kind, SecurityEvent::Outcome outcome,
                                       domain::DeviceID device) {
  if (!parts_.auditLog) co_return;
  auto write = [log = parts_.auditLog, kind, outcome, device = std::move(device)] {
    (void)log->record(kind, outcome, device);
  };
  (void)co_await parts_.blocking->run(std::move(write));
}

// MARK: The port

ProcessAgentService::Result<std::vector<domain::ProcessSnapshot>> ProcessAgentService::snapshot(bool includeForeign) {
  return parts_.sampler->snapshot(includeForeign);
}

ProcessAgentService::Result<void> ProcessAgentService::signal(domain::ProcessSignal signal, domain::ProcessID pid,
                                                               domain::OperationToken token) {
  return parts_.signaller->signal(signal, pid, token);
}

ProcessAgentService::Result<std::vector<domain::ManagedProcess>> ProcessAgentService::managedProcesses() {
  co_return co_await parts_.registry->list();
}

ProcessAgentService::Result<domain::ManagedProcess> ProcessAgentService::define(
    std::string name, domain::ManagedProcessDefinition definition, domain::RestartPolicy restartPolicy,
    domain::OperationToken token) {
  return defineFor(std::move(name), std::move(definition), std::move(restartPolicy), token, {});
}

ProcessAgentService::Result<domain::ManagedProcess> ProcessAgentService::control(domain::ManagedProcessAction action,
                                                                                 domain::ManagedProcessID process,
                                                                                 domain::OperationToken token) {
  return controlFor(action, process, token, {});
}

ProcessAgentService::Result<domain::ManagedProcess> ProcessAgentService::update(
    domain::ManagedProcessID process, std::string name, domain::ManagedProcessDefinition definition,
    domain::RestartPolicy restartPolicy, domain::OperationToken token) {
  return updateFor(process, std::move(name), std::move(definition), std::move(restartPolicy), token, {});
}

ProcessAgentService::Result<void> ProcessAgentService::remove(domain::ManagedProcessID process,
                                                               domain::OperationToken token) {
  auto removed = co_await removeFor(process, token, {});
  if (!removed) co_return std::unexpected(removed.error());
  co_return std::expected<void, ProcessError>{};
}

ProcessAgentService::ChangeStream ProcessAgentService::changes() { return changes_->subscribe(); }

ProcessAgentService::Result<domain::ManagedProcess> ProcessAgentService::defineFor(
    std::string name, domain::ManagedProcessDefinition definition, domain::RestartPolicy restartPolicy,
    domain::OperationToken token, std::string requester) {
  auto process = co_await parts_.registry->define(std::move(name), std::move(definition), std::move(restartPolicy),
                                                  token, std::move(requester));
  if (process) changes_->send(contracts::ManagedProcessChangeCase::changed{*process});
  co_return process;
}

ProcessAgentService::Result<domain::ManagedProcess> ProcessAgentService::controlFor(
    domain::ManagedProcessAction action, domain::ManagedProcessID process, domain::OperationToken token,
    std::string requester) {
  auto controlled = co_await parts_.registry->control(action, process, token, std::move(requester));
  if (controlled) changes_->send(contracts::ManagedProcessChangeCase::changed{*controlled});
  co_return controlled;
}

ProcessAgentService::Result<domain::ManagedProcess> ProcessAgentService::updateFor(
    domain::ManagedProcessID process, std::string name, domain::ManagedProcessDefinition definition,
    domain::RestartPolicy restartPolicy, domain::OperationToken token, std::string requester) {
  auto updated = co_await parts_.registry->update(process, std::move(name), std::move(definition),
                                                  std::move(restartPolicy), token, std::move(requester));
  if (updated) {
    changes_->send(contracts::ManagedProcessChangeCase::changed{*updated});
  } else if (std::holds_alternative<domain::ProcessErrorCase::launchFailed>(updated.error())) {
    // The change stands although its launch failed: subscribers see the process as it now is.
    if (auto current = co_await parts_.registry->process(process))
      changes_->send(contracts::ManagedProcessChangeCase::changed{std::move(*current)});
  }
  co_return updated;
}

ProcessAgentService::Result<std::optional<domain::ManagedProcess>> ProcessAgentService::removeFor(
    domain::ManagedProcessID process, domain::OperationToken token, std::string requester) {
  auto removed = co_await parts_.registry->remove(process, token, std::move(requester));
  if (removed && *removed) {
    changes_->send(contracts::ManagedProcessChangeCase::removed{**removed});
    if (parts_.removed) co_await parts_.removed((*removed)->id);
  }
  co_return removed;
}

}  // namespace qv::agent
