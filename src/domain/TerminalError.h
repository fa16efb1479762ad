// Failures of terminal sessions, as far as the umbrella failure needs them; the terminal service
// completes the cases.
#pragma once

#include <cstdint>
#include <variant>

namespace qv::domain {

namespace TerminalErrorCase {
// A system call on the session failed, with its POSIX error number.
struct ioFailure {
  std::int32_t code = 0;
  friend bool operator==(const ioFailure&, const ioFailure&) = default;
};
}  // namespace TerminalErrorCase

using TerminalError = std::variant<TerminalErrorCase::ioFailure>;

}  // namespace qv::domain
