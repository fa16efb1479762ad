// Failures of terminal sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/Variant.h"
#include "domain/Identifiers.h"

namespace qv::domain {

namespace TerminalErrorCase {
struct sessionNotFound {
  TerminalSessionID session;
  friend bool operator==(const sessionNotFound&, const sessionNotFound&) = default;
};
// The shell's exit status when it exited by itself; none when the agent ended the session.
struct sessionEnded {
  std::optional<std::int32_t> code;
  friend bool operator==(const sessionEnded&, const sessionEnded&) = default;
};
struct tooManySessions {
  std::int64_t limit = 0;
  friend bool operator==(const tooManySessions&, const tooManySessions&) = default;
};
struct workspaceUnavailable {
  WorkspaceID workspace;
  friend bool operator==(const workspaceUnavailable&, const workspaceUnavailable&) = default;
};
struct tooManyMarks {
  std::int64_t limit = 0;
  friend bool operator==(const tooManyMarks&, const tooManyMarks&) = default;
};
QV_UNIT_CASE(invalidSize);
QV_UNIT_CASE(shellUnavailable);
QV_UNIT_CASE(invalidDirectory);
QV_UNIT_CASE(markingUnavailable);
QV_UNIT_CASE(secretNotExpected);
// A system call on the session failed, with its POSIX error number.
struct ioFailure {
  std::int32_t code = 0;
  friend bool operator==(const ioFailure&, const ioFailure&) = default;
};
}  // namespace TerminalErrorCase

using TerminalError =
    std::variant<TerminalErrorCase::sessionNotFound, TerminalErrorCase::sessionEnded, TerminalErrorCase::tooManySessions,
                 TerminalErrorCase::invalidSize, TerminalErrorCase::shellUnavailable,
                 TerminalErrorCase::workspaceUnavailable, TerminalErrorCase::invalidDirectory,
                 TerminalErrorCase::markingUnavailable, TerminalErrorCase::tooManyMarks,
                 TerminalErrorCase::secretNotExpected, TerminalErrorCase::ioFailure>;

}  // namespace qv::domain
