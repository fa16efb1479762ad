// Terminal payload builders and their conversions with the domain's session values.
#include "contracts/TerminalContracts.h"

#include "core/Coder.h"
#include "core/Text.h"
#include "core/Variant.h"

namespace qv::contracts {

QV_CONTRACT_ANY_PAYLOAD_CODING(AcknowledgementDTO)

std::string TerminalSessionDTO::limitedProgressLine(std::string_view line) {
  return qv::text::graphemePrefix(line, progressLineLimit);
}

OpenSessionRequest OpenSessionRequest::make(qv::Uuid workspace, std::optional<std::string> directory,
                                            TerminalSizeDTO size) {
  if (directory && directory->empty()) directory.reset();
  return {workspace, std::move(directory), size};
}

TerminalSizeDTO toDTO(const domain::TerminalSize& size) {
  return {size.columns, size.rows};
}

domain::TerminalSize toDomain(const TerminalSizeDTO& size) {
  return {size.columns, size.rows};
}

// The wire enumerations list their cases in the domain's order, so a case maps by its position.
TerminalSignalDTO toDTO(domain::TerminalSignal signal) {
  return static_cast<TerminalSignalDTO>(signal);
}
domain::TerminalSignal toDomain(TerminalSignalDTO signal) {
  return static_cast<domain::TerminalSignal>(signal);
}
TerminationReasonDTO toDTO(domain::TerminationReason reason) {
  return static_cast<TerminationReasonDTO>(reason);
}
domain::TerminationReason toDomain(TerminationReasonDTO reason) {
  return static_cast<domain::TerminationReason>(reason);
}
static_assert(qv::caseCount<TerminalSignalDTO>() == qv::caseCount<domain::TerminalSignal>());
static_assert(qv::caseCount<TerminationReasonDTO>() == qv::caseCount<domain::TerminationReason>());

TerminalSessionStateDTO toDTO(const domain::TerminalSessionState& state) {
  using Kind = TerminalSessionStateDTO::Kind;
  return std::visit(qv::overloaded{
                        [](const domain::TerminalSessionStateCase::running&) {
                          return TerminalSessionStateDTO{Kind::running, std::nullopt, std::nullopt};
                        },
                        [](const domain::TerminalSessionStateCase::exited& value) {
                          return TerminalSessionStateDTO{Kind::exited, value.status, std::nullopt};
                        },
                        [](const domain::TerminalSessionStateCase::terminated& value) {
                          return TerminalSessionStateDTO{Kind::terminated, std::nullopt, toDTO(value.reason)};
                        },
                    },
                    state);
}

domain::TerminalSessionState toDomain(const TerminalSessionStateDTO& state) {
  using Kind = TerminalSessionStateDTO::Kind;
  switch (state.kind) {
    case Kind::running:
      return domain::TerminalSessionStateCase::running{};
    case Kind::exited:
      return domain::TerminalSessionStateCase::exited{state.exitCode.value_or(0)};
    case Kind::terminated:
      return domain::TerminalSessionStateCase::terminated{
          state.reason ? toDomain(*state.reason) : domain::TerminationReason::agentShutdown};
  }
  return domain::TerminalSessionStateCase::running{};
}

TerminalSessionDTO toDTO(const domain::TerminalSession& session, std::optional<bool> awaitingAnswer,
                         std::optional<std::string_view> progressLine) {
  TerminalSessionDTO dto;
  dto.id = session.id.rawValue;
  dto.workspace = session.workspace.rawValue;
  dto.title = session.title;
  dto.size = toDTO(session.size);
  dto.state = toDTO(session.state);
  dto.createdAt = session.createdAt;
  dto.lastActivityAt = session.lastActivityAt;
  dto.isSandboxed = session.isSandboxed;
  dto.shellFamily = std::string(qv::rawValue(session.shellFamily));
  dto.hasForegroundWork = session.hasForegroundWork;
  dto.lastOutputAt = session.lastOutputAt;
  dto.lastCommandExitCode = session.lastCommandExitCode;
  dto.awaitingAnswer = awaitingAnswer;
  dto.awaitingSecret = session.secretPrompt.has_value();
  if (progressLine) dto.progressLine = TerminalSessionDTO::limitedProgressLine(*progressLine);
  return dto;
}

std::optional<domain::TerminalSession> toDomain(const TerminalSessionDTO& session) {
  if (session.size.columns < 1 || session.size.rows < 1) return std::nullopt;
  domain::TerminalSession result;
  result.id = domain::TerminalSessionID{session.id};
  result.workspace = domain::WorkspaceID{session.workspace};
  result.title = session.title;
  result.size = toDomain(session.size);
  result.state = toDomain(session.state);
  result.createdAt = session.createdAt;
  result.lastActivityAt = session.lastActivityAt;
  result.isSandboxed = session.isSandboxed.value_or(false);
  result.hasForegroundWork = session.hasForegroundWork.value_or(false);
  result.shellFamily = domain::ShellFamily::unknown;
  if (session.shellFamily)
    result.shellFamily =
        qv::fromRaw<domain::ShellFamily>(*session.shellFamily).value_or(domain::ShellFamily::unknown);
  result.lastOutputAt = session.lastOutputAt;
  result.lastCommandExitCode = session.lastCommandExitCode;
  return result;
}

RunMarkedCommandResponse toDTO(const domain::CommandMark& mark) {
  return {mark.id.rawValue, mark.command, mark.startedAt};
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, TerminalSizeDTO, TerminalSessionStateDTO, TerminalSessionDTO, TerminalSessionListDTO,
    OpenSessionRequest, AttachSessionRequest, ResizeSessionRequest, SignalSessionRequest, CloseSessionRequest,
    RunMarkedCommandRequest, RunMarkedCommandResponse, TerminalSubmitRequest, TerminalSubmitResponse,
    TerminalSessionStateEvent, SecretPromptEvent, TerminalLinkRequestEvent)
