// The managed-process payloads: definitions, restart policies, states, requests, state events and the
// in-process change notice from which state events are made.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ManagedProcess.h"

namespace qv::contracts {

// What a managed process runs. The working directory travels as a workspace and components below its
// root (none: the root itself); the process request service resolves them through the path guard.
struct ManagedProcessDefinitionDTO {
  std::string command;
  std::vector<std::string> arguments;
  qv::Uuid workspace;
  std::vector<std::string> directory;
  std::map<std::string, std::string> environment;

  friend bool operator==(const ManagedProcessDefinitionDTO&, const ManagedProcessDefinitionDTO&) = default;
};
QV_RECORD(ManagedProcessDefinitionDTO, command, arguments, workspace, directory, environment)

struct RestartPolicyDTO {
  QV_NESTED_ENUM(Kind, never, onFailure)

  Kind kind = Kind::never;
  std::optional<std::int64_t> maxAttempts;
  std::optional<std::int64_t> backoffMilliseconds;

  // What an onFailure policy without the numbers means: five attempts from one second on.
  static constexpr std::int64_t defaultMaxAttempts = 5;
  static constexpr std::int64_t defaultBackoffMilliseconds = 1000;

  friend bool operator==(const RestartPolicyDTO&, const RestartPolicyDTO&) = default;
};
QV_RECORD(RestartPolicyDTO, kind, maxAttempts, backoffMilliseconds)

struct ExitInfoDTO {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  qv::Timestamp at{};
  friend bool operator==(const ExitInfoDTO&, const ExitInfoDTO&) = default;
};
QV_RECORD(ExitInfoDTO, code, signal, at)

// Which optional members accompany a kind: running has pid and since, crashed has exit, restarting
// has attempt; the others have none.
struct ManagedProcessStateDTO {
  QV_NESTED_ENUM(Kind, stopped, starting, running, stopping, crashed, restarting)

  Kind kind = Kind::stopped;
  std::optional<std::int32_t> pid;
  std::optional<qv::Timestamp> since;
  std::optional<std::int64_t> attempt;
  std::optional<ExitInfoDTO> exit;

  friend bool operator==(const ManagedProcessStateDTO&, const ManagedProcessStateDTO&) = default;
};
QV_RECORD(ManagedProcessStateDTO, kind, pid, since, attempt, exit)

struct ManagedProcessDTO {
  qv::Uuid id;
  std::string name;
  ManagedProcessDefinitionDTO definition;
  ManagedProcessStateDTO state;
  RestartPolicyDTO restartPolicy;
  std::optional<ExitInfoDTO> lastExit;

  friend bool operator==(const ManagedProcessDTO&, const ManagedProcessDTO&) = default;
};
QV_RECORD(ManagedProcessDTO, id, name, definition, state, restartPolicy, lastExit)

// The list request has no members; devices send {}, and any JSON object reads as it.
struct ManagedProcessesRequest {
  friend bool operator==(const ManagedProcessesRequest&, const ManagedProcessesRequest&) = default;
};
QV_RECORD(ManagedProcessesRequest)

struct ManagedProcessListDTO {
  std::vector<ManagedProcessDTO> processes;
  friend bool operator==(const ManagedProcessListDTO&, const ManagedProcessListDTO&) = default;
};
QV_RECORD(ManagedProcessListDTO, processes)

struct DefineManagedRequest {
  std::string name;
  ManagedProcessDefinitionDTO definition;
  RestartPolicyDTO restartPolicy;
  qv::Uuid token;
  friend bool operator==(const DefineManagedRequest&, const DefineManagedRequest&) = default;
};
QV_RECORD(DefineManagedRequest, name, definition, restartPolicy, token)

QV_ENUM(ManagedProcessActionDTO, start, stop, restart)

struct ControlManagedRequest {
  qv::Uuid process;
  ManagedProcessActionDTO action = ManagedProcessActionDTO::start;
  qv::Uuid token;
  friend bool operator==(const ControlManagedRequest&, const ControlManagedRequest&) = default;
};
QV_RECORD(ControlManagedRequest, process, action, token)

struct UpdateManagedRequest {
  qv::Uuid process;
  std::string name;
  ManagedProcessDefinitionDTO definition;
  RestartPolicyDTO restartPolicy;
  qv::Uuid token;
  friend bool operator==(const UpdateManagedRequest&, const UpdateManagedRequest&) = default;
};
QV_RECORD(UpdateManagedRequest, process, name, definition, restartPolicy, token)

struct RemoveManagedRequest {
  qv::Uuid process;
  qv::Uuid token;
  friend bool operator==(const RemoveManagedRequest&, const RemoveManagedRequest&) = default;
};
QV_RECORD(RemoveManagedRequest, process, token)

// One change pushed to subscribed devices; `removed` is present, and true, only for a removal.
struct ManagedProcessStateEvent {
  ManagedProcessDTO process;
  std::optional<bool> removed;
  friend bool operator==(const ManagedProcessStateEvent&, const ManagedProcessStateEvent&) = default;
};
QV_RECORD(ManagedProcessStateEvent, process, removed)

struct ManagedLogsRequest {
  qv::Uuid process;
  // Where reading starts; absent: where the log store starts a new reader.
  std::optional<std::uint64_t> fromSequence;
  friend bool operator==(const ManagedLogsRequest&, const ManagedLogsRequest&) = default;
};
QV_RECORD(ManagedLogsRequest, process, fromSequence)

// The agent's own notice of a managed process that was defined, updated, controlled or changed state,
// or removed (carrying the process as it last was). It has no wire form.
namespace ManagedProcessChangeCase {
struct changed {
  domain::ManagedProcess process;
  friend bool operator==(const changed&, const changed&) = default;
};
struct removed {
  domain::ManagedProcess process;
  friend bool operator==(const removed&, const removed&) = default;
};
}  // namespace ManagedProcessChangeCase

using ManagedProcessChange = std::variant<ManagedProcessChangeCase::changed, ManagedProcessChangeCase::removed>;

// The process a change carries, whichever the case.
const domain::ManagedProcess& changedProcess(const ManagedProcessChange& change);

ManagedProcessDefinitionDTO toDTO(const domain::ManagedProcessDefinition& definition);

// never writes only the kind; onFailure writes the attempts and the back-off in whole milliseconds,
// the remainder dropped.
RestartPolicyDTO toDTO(const domain::RestartPolicy& policy);
// never ignores the numbers; onFailure takes 5 attempts and 1000 ms for absent ones. Nothing is bounded
// here; a back-off beyond what a duration holds saturates.
domain::RestartPolicy toDomain(const RestartPolicyDTO& policy);

ExitInfoDTO toDTO(const domain::ExitInfo& exit);
domain::ExitInfo toDomain(const ExitInfoDTO& exit);

ManagedProcessStateDTO toDTO(const domain::ManagedProcessState& state);
// The members a kind does not use are ignored. running without pid reads as stopped, and without since
// as running since `now`; crashed without exit reads as a crash at `now` with no code and no signal;
// restarting without attempt reads as attempt 1.
domain::ManagedProcessState toDomain(const ManagedProcessStateDTO& state, qv::Timestamp now);

ManagedProcessDTO toDTO(const domain::ManagedProcess& process);

ManagedProcessActionDTO toDTO(domain::ManagedProcessAction action);
domain::ManagedProcessAction toDomain(ManagedProcessActionDTO action);

// changed gives the process without `removed`; removed gives it with `removed` true.
ManagedProcessStateEvent stateEvent(const ManagedProcessChange& change);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, ManagedProcessDefinitionDTO, RestartPolicyDTO, ExitInfoDTO, ManagedProcessStateDTO,
    ManagedProcessDTO, ManagedProcessesRequest, ManagedProcessListDTO, DefineManagedRequest, ControlManagedRequest,
    UpdateManagedRequest, RemoveManagedRequest, ManagedProcessStateEvent, ManagedLogsRequest)
