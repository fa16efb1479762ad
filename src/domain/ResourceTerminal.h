// Terminal-session values shared by the terminal back end, its port and the terminal contracts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/Bytes.h"
#include "core/Enum.h"
#include "core/Record.h"
#include "core/Time.h"
#include "core/Variant.h"
#include "domain/Identifiers.h"
#include "domain/TerminalError.h"
#include "domain/Url.h"

namespace qv::domain {

QV_ENUM(ShellFamily, posix, fish, unknown)
QV_ENUM(TerminalSignal, interrupt, quit, suspend, terminate, kill)
QV_ENUM(TerminationReason, closedByUser, idleTimeout, agentShutdown, workspaceRemoved)

// The character grid of a terminal. A valid size has at least one column and one row; there is no upper limit.
struct TerminalSize {
  std::int64_t columns = 0;
  std::int64_t rows = 0;

  // None when either count is zero or negative; nothing is clamped.
  static std::optional<TerminalSize> make(std::int64_t columns, std::int64_t rows) {
    if (columns < 1 || rows < 1) return std::nullopt;
    return TerminalSize{columns, rows};
  }

  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

namespace TerminalSessionStateCase {
QV_UNIT_CASE(running);
struct exited {
  std::int32_t status = 0;
  friend bool operator==(const exited&, const exited&) = default;
};
struct terminated {
  TerminationReason reason = TerminationReason::closedByUser;
  friend bool operator==(const terminated&, const terminated&) = default;
};
}  // namespace TerminalSessionStateCase

using TerminalSessionState = std::variant<TerminalSessionStateCase::running, TerminalSessionStateCase::exited,
                                          TerminalSessionStateCase::terminated>;

// A password prompt that a session shows and waits on.
struct SecretPrompt {
  std::string hint;

  friend bool operator==(const SecretPrompt&, const SecretPrompt&) = default;
};
QV_RECORD(SecretPrompt, hint)

// One session's snapshot.
struct TerminalSession {
  TerminalSessionID id;
  WorkspaceID workspace;
  std::string title;
  TerminalSize size;
  TerminalSessionState state;
  qv::Timestamp createdAt{};
  qv::Timestamp lastActivityAt{};
  bool isSandboxed = false;
  ShellFamily shellFamily = ShellFamily::unknown;
  bool hasForegroundWork = false;
  std::optional<qv::Timestamp> lastOutputAt;
  std::optional<std::int32_t> lastCommandExitCode;
  // Present while a password prompt is pending.
  std::optional<SecretPrompt> secretPrompt;

  friend bool operator==(const TerminalSession&, const TerminalSession&) = default;
};

// A run of a session's output; sequence numbers rise by one per chunk within a session.
struct TerminalOutputChunk {
  TerminalSessionID session;
  std::uint64_t sequence = 0;
  qv::Bytes bytes;
  bool truncatedBefore = false;
  bool isHistory = false;

  friend bool operator==(const TerminalOutputChunk&, const TerminalOutputChunk&) = default;
};

namespace TerminalStreamElementCase {
struct output {
  TerminalOutputChunk chunk;
  friend bool operator==(const output&, const output&) = default;
};
// None when a pending prompt went away.
struct secretPrompt {
  std::optional<SecretPrompt> prompt;
  friend bool operator==(const secretPrompt&, const secretPrompt&) = default;
};
struct linkRequest {
  Url address;
  friend bool operator==(const linkRequest&, const linkRequest&) = default;
};
}  // namespace TerminalStreamElementCase

using TerminalStreamElement =
    std::variant<TerminalStreamElementCase::output, TerminalStreamElementCase::secretPrompt,
                 TerminalStreamElementCase::linkRequest>;

// The chunk of an output element; none for the other elements.
inline const TerminalOutputChunk* chunk(const TerminalStreamElement& element) {
  const auto* output = qv::as<TerminalStreamElementCase::output>(element);
  return output ? &output->chunk : nullptr;
}

// A command typed with shell-integration marks so that its end is reported later.
struct CommandMark {
  CommandMarkID id;
  std::string command;
  qv::Timestamp startedAt{};

  friend bool operator==(const CommandMark&, const CommandMark&) = default;
};
QV_RECORD(CommandMark, id, command, startedAt)

}  // namespace qv::domain
