// Terminal payloads: sessions, their states and sizes, and the requests, answers and events of the terminal
// domain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/ContractCoding.h"
#include "core/CoderFwd.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Uuid.h"
#include "domain/ResourceTerminal.h"

namespace qv::contracts {

struct TerminalSizeDTO {
  std::int64_t columns = 0;
  std::int64_t rows = 0;

  friend bool operator==(const TerminalSizeDTO&, const TerminalSizeDTO&) = default;
};
QV_RECORD(TerminalSizeDTO, columns, rows)

QV_ENUM(TerminalSignalDTO, interrupt, quit, suspend, terminate, kill)
QV_ENUM(TerminationReasonDTO, closedByUser, idleTimeout, agentShutdown, workspaceRemoved)

// The agent writes {"kind":"running"}, {"kind":"exited","exitCode":…} or {"kind":"terminated","reason":…};
// decoding keeps fields that the kind does not use.
struct TerminalSessionStateDTO {
  QV_NESTED_ENUM(Kind, running, exited, terminated)

  Kind kind = Kind::running;
  std::optional<std::int32_t> exitCode;
  std::optional<TerminationReasonDTO> reason;

  friend bool operator==(const TerminalSessionStateDTO&, const TerminalSessionStateDTO&) = default;
};
QV_RECORD(TerminalSessionStateDTO, kind, exitCode, reason)

// One session as a device sees it; it identifies itself by "id".
struct TerminalSessionDTO {
  // The most user-perceived characters a progress line keeps when a session is built for the wire.
  static constexpr std::size_t progressLineLimit = 160;

  qv::Uuid id;
  qv::Uuid workspace;
  std::string title;
  TerminalSizeDTO size;
  TerminalSessionStateDTO state;
  qv::Timestamp createdAt{};
  qv::Timestamp lastActivityAt{};
  std::optional<bool> isSandboxed;
  // "posix", "fish" or "unknown".
  std::optional<std::string> shellFamily;
  std::optional<bool> hasForegroundWork;
  std::optional<qv::Timestamp> lastOutputAt;
  std::optional<std::int32_t> lastCommandExitCode;
  // Written only in list answers.
  std::optional<bool> awaitingAnswer;
  std::optional<bool> awaitingSecret;
  // Written only in list answers; decoding keeps any length.
  std::optional<std::string> progressLine;

  // The line cut to its first progressLineLimit characters (grapheme clusters), as every builder of a
  // session applies it.
  static std::string limitedProgressLine(std::string_view line);

  friend bool operator==(const TerminalSessionDTO&, const TerminalSessionDTO&) = default;
};
QV_RECORD(TerminalSessionDTO, id, workspace, title, size, state, createdAt, lastActivityAt, isSandboxed,
          shellFamily, hasForegroundWork, lastOutputAt, lastCommandExitCode, awaitingAnswer, awaitingSecret,
          progressLine)

struct TerminalSessionListDTO {
  std::vector<TerminalSessionDTO> sessions;

  friend bool operator==(const TerminalSessionListDTO&, const TerminalSessionListDTO&) = default;
};
QV_RECORD(TerminalSessionListDTO, sessions)

// Requests, answers and events. "session" holds a TerminalSessionID's UUID, "workspace" a WorkspaceID's.

struct OpenSessionRequest {
  qv::Uuid workspace;
  // Relative to the workspace's root; absent means the root.
  std::optional<std::string> directory;
  TerminalSizeDTO size;

  // An empty directory text becomes absent; a decoded empty text stays as it is.
  static OpenSessionRequest make(qv::Uuid workspace, std::optional<std::string> directory,
                                 TerminalSizeDTO size);

  friend bool operator==(const OpenSessionRequest&, const OpenSessionRequest&) = default;
};
QV_RECORD(OpenSessionRequest, workspace, directory, size)

struct AttachSessionRequest {
  qv::Uuid session;
  // The last output chunk the device holds; only later chunks are replayed.
  std::optional<std::uint64_t> fromSequence;
  std::optional<bool> acceptsLinks;
  std::optional<bool> screenFirst;

  friend bool operator==(const AttachSessionRequest&, const AttachSessionRequest&) = default;
};
QV_RECORD(AttachSessionRequest, session, fromSequence, acceptsLinks, screenFirst)

struct ResizeSessionRequest {
  qv::Uuid session;
  TerminalSizeDTO size;

  friend bool operator==(const ResizeSessionRequest&, const ResizeSessionRequest&) = default;
};
QV_RECORD(ResizeSessionRequest, session, size)

struct SignalSessionRequest {
  qv::Uuid session;
  TerminalSignalDTO signal = TerminalSignalDTO::interrupt;

  friend bool operator==(const SignalSessionRequest&, const SignalSessionRequest&) = default;
};
QV_RECORD(SignalSessionRequest, session, signal)

struct CloseSessionRequest {
  qv::Uuid session;

  friend bool operator==(const CloseSessionRequest&, const CloseSessionRequest&) = default;
};
QV_RECORD(CloseSessionRequest, session)

struct RunMarkedCommandRequest {
  qv::Uuid session;
  std::string command;

  friend bool operator==(const RunMarkedCommandRequest&, const RunMarkedCommandRequest&) = default;
};
QV_RECORD(RunMarkedCommandRequest, session, command)

struct RunMarkedCommandResponse {
  // The text of the CommandMarkID under which the command's end is reported.
  std::string mark;
  std::string command;
  qv::Timestamp startedAt{};

  friend bool operator==(const RunMarkedCommandResponse&, const RunMarkedCommandResponse&) = default;
};
QV_RECORD(RunMarkedCommandResponse, mark, command, startedAt)

struct TerminalSubmitRequest {
  QV_NESTED_ENUM(Action, submit, withdraw)

  qv::Uuid session;
  // Chosen by the device; a repeated request with the same message gets the first outcome.
  qv::Uuid message;
  Action action = Action::submit;
  // Required to submit, ignored to withdraw.
  std::optional<std::string> text;

  friend bool operator==(const TerminalSubmitRequest&, const TerminalSubmitRequest&) = default;
};
QV_RECORD(TerminalSubmitRequest, session, message, action, text)

struct TerminalSubmitResponse {
  QV_NESTED_ENUM(Outcome, delivered, withdrawn)

  Outcome outcome = Outcome::delivered;

  friend bool operator==(const TerminalSubmitResponse&, const TerminalSubmitResponse&) = default;
};
QV_RECORD(TerminalSubmitResponse, outcome)

struct TerminalSessionStateEvent {
  qv::Uuid session;
  TerminalSessionStateDTO state;

  friend bool operator==(const TerminalSessionStateEvent&, const TerminalSessionStateEvent&) = default;
};
QV_RECORD(TerminalSessionStateEvent, session, state)

struct SecretPromptEvent {
  qv::Uuid session;
  // Absent when the pending prompt has gone away.
  std::optional<std::string> hint;

  friend bool operator==(const SecretPromptEvent&, const SecretPromptEvent&) = default;
};
QV_RECORD(SecretPromptEvent, session, hint)

struct TerminalLinkRequestEvent {
  qv::Uuid session;
  std::string url;

  friend bool operator==(const TerminalLinkRequestEvent&, const TerminalLinkRequestEvent&) = default;
};
QV_RECORD(TerminalLinkRequestEvent, session, url)

// The empty answer of requests that only succeed or fail: written as {}, read from any payload.
struct AcknowledgementDTO {
  friend bool operator==(const AcknowledgementDTO&, const AcknowledgementDTO&) = default;
};
QV_CONTRACT_ANY_PAYLOAD(AcknowledgementDTO)

// Conversions with the domain.
TerminalSizeDTO toDTO(const domain::TerminalSize& size);
domain::TerminalSize toDomain(const TerminalSizeDTO& size);
TerminalSignalDTO toDTO(domain::TerminalSignal signal);
domain::TerminalSignal toDomain(TerminalSignalDTO signal);
TerminationReasonDTO toDTO(domain::TerminationReason reason);
domain::TerminationReason toDomain(TerminationReasonDTO reason);
TerminalSessionStateDTO toDTO(const domain::TerminalSessionState& state);
// Never fails: an exited state without a status exits with 0, a terminated one without a reason was
// ended by agentShutdown; fields the kind does not use are ignored.
domain::TerminalSessionState toDomain(const TerminalSessionStateDTO& state);
// The two extras are given by the caller (a list answer); "awaitingSecret" tells whether a prompt is pending.
TerminalSessionDTO toDTO(const domain::TerminalSession& session,
                         std::optional<bool> awaitingAnswer = std::nullopt,
                         std::optional<std::string_view> progressLine = std::nullopt);
// None for a grid with fewer than one column or row. Missing flags read as false, an unknown shell
// family as unknown; no secret prompt is carried over.
std::optional<domain::TerminalSession> toDomain(const TerminalSessionDTO& session);
RunMarkedCommandResponse toDTO(const domain::CommandMark& mark);

}  // namespace qv::contracts

QV_CODED_ELSEWHERE(qv::contracts, TerminalSizeDTO, TerminalSessionStateDTO, TerminalSessionDTO, TerminalSessionListDTO,
    OpenSessionRequest, AttachSessionRequest, ResizeSessionRequest, SignalSessionRequest, CloseSessionRequest,
    RunMarkedCommandRequest, RunMarkedCommandResponse, TerminalSubmitRequest, TerminalSubmitResponse,
    TerminalSessionStateEvent, SecretPromptEvent, TerminalLinkRequestEvent)
