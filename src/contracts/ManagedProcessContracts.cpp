// Managed processes between the wire and the domain: policies, states, processes and change events.
#include "contracts/ManagedProcessContracts.h"

#include <chrono>

#include "contracts/ContractCoding.h"
#include "core/Coder.h"
#include "core/Integers.h"
#include "core/Variant.h"

namespace qv::contracts {

const domain::ManagedProcess& changedProcess(const ManagedProcessChange& change) {
  return std::visit([](const auto& value) -> const domain::ManagedProcess& { return value.process; }, change);
}

ManagedProcessDefinitionDTO toDTO(const domain::ManagedProcessDefinition& definition) {
  return {definition.command, definition.arguments, definition.workingDirectory.workspace.rawValue,
          definition.workingDirectory.components, definition.environment};
}

RestartPolicyDTO toDTO(const domain::RestartPolicy& policy) {
  using Kind = RestartPolicyDTO::Kind;
  if (const auto* onFailure = qv::as<domain::RestartPolicyCase::onFailure>(policy))
    return {Kind::onFailure, onFailure->maxAttempts, wholeMilliseconds(onFailure->backoff)};
  return {Kind::never, std::nullopt, std::nullopt};
}

domain::RestartPolicy toDomain(const RestartPolicyDTO& policy) {
  if (policy.kind == RestartPolicyDTO::Kind::never) return domain::RestartPolicyCase::never{};
  const auto milliseconds = policy.backoffMilliseconds.value_or(RestartPolicyDTO::defaultBackoffMilliseconds);
  const auto nanoseconds = qv::saturatingMul<std::int64_t>(milliseconds, 1'000'000);
  return domain::RestartPolicyCase::onFailure{policy.maxAttempts.value_or(RestartPolicyDTO::defaultMaxAttempts),
                                              qv::Duration(nanoseconds)};
}

ExitInfoDTO toDTO(const domain::ExitInfo& exit) { return {exit.code, exit.signal, exit.at}; }
domain::ExitInfo toDomain(const ExitInfoDTO& exit) { return {exit.code, exit.signal, exit.at}; }

ManagedProcessStateDTO toDTO(const domain::ManagedProcessState& state) {
  using Kind = ManagedProcessStateDTO::Kind;
  using namespace domain::ManagedProcessStateCase;
  const auto ofKind = [](Kind kind) {
    ManagedProcessStateDTO dto;
    dto.kind = kind;
    return dto;
  };
  return std::visit(qv::overloaded{
                        [&](const stopped&) { return ofKind(Kind::stopped); },
                        [&](const starting&) { return ofKind(Kind::starting); },
                        [&](const running& value) {
                          auto dto = ofKind(Kind::running);
                          dto.pid = value.pid.rawValue;
                          dto.since = value.since;
                          return dto;
                        },
                        [&](const stopping&) { return ofKind(Kind::stopping); },
                        [&](const crashed& value) {
                          auto dto = ofKind(Kind::crashed);
                          dto.exit = toDTO(value.exit);
                          return dto;
                        },
                        [&](const restarting& value) {
                          auto dto = ofKind(Kind::restarting);
                          dto.attempt = value.attempt;
                          return dto;
                        },
                    },
                    state);
}

domain::ManagedProcessState toDomain(const ManagedProcessStateDTO& state, qv::Timestamp now) {
  using Kind = ManagedProcessStateDTO::Kind;
  using namespace domain::ManagedProcessStateCase;
  switch (state.kind) {
    case Kind::stopped:
      return stopped{};
    case Kind::starting:
      return starting{};
    case Kind::running:
      if (!state.pid) return stopped{};
      return running{domain::ProcessID{*state.pid}, state.since.value_or(now)};
    case Kind::stopping:
      return stopping{};
    case Kind::crashed:
      return crashed{state.exit ? toDomain(*state.exit) : domain::ExitInfo{std::nullopt, std::nullopt, now}};
    case Kind::restarting:
      return restarting{state.attempt.value_or(1)};
  }
  return stopped{};
}

ManagedProcessDTO toDTO(const domain::ManagedProcess& process) {
  ManagedProcessDTO dto{process.id.rawValue, process.name,  toDTO(process.definition),
                        toDTO(process.state), toDTO(process.restartPolicy), std::nullopt};
  if (process.lastExit) dto.lastExit = toDTO(*process.lastExit);
  return dto;
}

// Both enumerations list start, stop and restart in the same order.
ManagedProcessActionDTO toDTO(domain::ManagedProcessAction action) {
  return static_cast<ManagedProcessActionDTO>(action);
}
domain::ManagedProcessAction toDomain(ManagedProcessActionDTO action) {
  return static_cast<domain::ManagedProcessAction>(action);
}

ManagedProcessStateEvent stateEvent(const ManagedProcessChange& change) {
  ManagedProcessStateEvent event{toDTO(changedProcess(change)), std::nullopt};
  if (qv::is<ManagedProcessChangeCase::removed>(change)) event.removed = true;
  return event;
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, ManagedProcessDefinitionDTO, RestartPolicyDTO, ExitInfoDTO, ManagedProcessStateDTO,
    ManagedProcessDTO, ManagedProcessesRequest, ManagedProcessListDTO, DefineManagedRequest, ControlManagedRequest,
    UpdateManagedRequest, RemoveManagedRequest, ManagedProcessStateEvent, ManagedLogsRequest)
