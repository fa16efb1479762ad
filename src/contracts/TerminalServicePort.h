// The terminal back end as the terminal request service reaches it, in domain values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Concurrency/Async.h"
#include "Concurrency/AsyncStream.h"
#include "core/Bytes.h"
#include "domain/ResourceTerminal.h"

namespace qv::contracts {

// Every operation may be called from any task at any time; the implementation serialises them. A
// session it does not hold fails with sessionNotFound carrying its identifier; one whose shell exited
// or which the agent ended fails with sessionEnded (with the exit status when the shell exited) where
// the operation needs a running shell.
class TerminalServicePort {
 public:
  template <class T>
  using Result = concurrency::Async<std::expected<T, domain::TerminalError>>;
  using ElementStream = concurrency::AsyncStream<domain::TerminalStreamElement, domain::TerminalError>;

  virtual ~TerminalServicePort() = default;

  // Every held session, ended ones not yet removed included, oldest first. Never fails.
  virtual concurrency::Async<std::vector<domain::TerminalSession>> sessions() = 0;

  // A new session whose shell starts in `directory` (relative to the workspace's root; absent or empty
  // means the root). Fails with tooManySessions (ended sessions not yet removed count),
  // workspaceUnavailable, invalidDirectory, shellUnavailable or ioFailure.
  virtual Result<domain::TerminalSession> open(domain::WorkspaceID workspace,
                                               std::optional<std::string> directory,
                                               domain::TerminalSize size) = 0;

  // A pending secret prompt first, then the kept history marked isHistory (every chunk after
  // `fromSequence`, or without it the newest chunks holding at least 131072 bytes), the first replayed
  // chunk marked truncatedBefore when output just before it is not replayed; then live output and
  // prompt changes. No link requests and no opening screen. Finishes when the session's output ends.
  virtual Result<ElementStream> subscribe(domain::TerminalSessionID session,
                                          std::optional<std::uint64_t> fromSequence) = 0;

  // Types the bytes unchanged; zero bytes do nothing.
  virtual Result<void> write(qv::Bytes bytes, domain::TerminalSessionID session) = 0;

  // Accepted at once; sizes of one session apply at most once per coalescing interval (50 ms), the
  // latest winning, and a failure to apply is not reported.
  virtual Result<void> resize(domain::TerminalSessionID session, domain::TerminalSize size) = 0;

  // To the terminal's foreground process group (the shell's group when it has none); an interrupt is
  // typed as 0x03 when the terminal's signal characters are off.
  virtual Result<void> signal(domain::TerminalSignal signal, domain::TerminalSessionID session) = 0;

  // Types the command with the shell family's integration marks so that its end is reported under the
  // returned mark. Fails with tooManyMarks (16 waiting) or markingUnavailable besides the session cases.
  virtual Result<domain::CommandMark> runMarkedCommand(std::string command,
                                                       domain::TerminalSessionID session) = 0;

  // Only while a secret prompt is pending (else secretNotExpected): writes the secret and a line feed
  // from a private copy that is zeroed afterwards, whether the write succeeded or not. The secret is
  // never logged, journaled or remembered.
  virtual Result<void> applySecret(qv::SecretBytes secret, domain::TerminalSessionID session) = 0;

  // Ends the session as closedByUser, drops its pending resize and kept output, and forgets it.
  virtual Result<void> close(domain::TerminalSessionID session) = 0;
};

}  // namespace qv::contracts
