// AI tools the user started in one of the agent's own terminals, taken over as supervised sessions
// without a restart: the candidates the terminal side lists, and the tool process that drives one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AIService/ToolRunning.h"
#include "core/Time.h"
#include "domain/Identifiers.h"

namespace qv::terminal {
class PTYSession;
}

namespace qv::ai {

// One candidate tool in one terminal.
class AdoptedTool {
 public:
  // A tool that names a previous session is always a recovered one.
  AdoptedTool(domain::TerminalSessionID terminal, domain::WorkspaceID workspace, std::string title,
              std::vector<std::string> command, qv::Timestamp startedAt, std::shared_ptr<ToolRunning> process,
              std::optional<std::int32_t> processID, std::optional<domain::AISessionID> previousSession,
              bool isRecovered);

  domain::TerminalSessionID terminal;
  domain::WorkspaceID workspace;
  std::string title;
  std::vector<std::string> command;
  qv::Timestamp startedAt;
  std::shared_ptr<ToolRunning> process;
  std::optional<std::int32_t> processID;
  std::optional<domain::AISessionID> previousSession;
  bool isRecovered = false;
};

// What the terminal side offers for adoption.
class AdoptableToolSource {
 public:
  virtual ~AdoptableToolSource();
  // One entry per candidate process of each terminal whose foreground is not the shell's own.
  virtual concurrency::Async<std::vector<AdoptedTool>> adoptable() = 0;
  // Remembers that `session` drives `processID` in `terminal`; a later listing names it as the
  // candidate's previous session.
  virtual concurrency::Async<void> link(domain::AISessionID session, std::int32_t processID,
                                        domain::TerminalSessionID terminal);
};

// Terminal sessions the session service opens to run a command in.
class TerminalSessionOpening {
 public:
  virtual ~TerminalSessionOpening();
  // None when nothing was opened; an empty command opens nothing.
  virtual concurrency::Async<std::optional<domain::TerminalSessionID>> open(domain::WorkspaceID workspace,
                                                                            std::string folder,
                                                                            std::vector<std::string> command) = 0;
  // True once a program of that name or path holds the terminal's foreground within `timeout`.
  virtual concurrency::Async<bool> waitForForeground(domain::TerminalSessionID terminal, std::string executable,
                                                     std::chrono::milliseconds timeout) = 0;
  // Failures are not reported.
  virtual concurrency::Async<void> close(domain::TerminalSessionID terminal) = 0;
  // Types the text and presses Return; true when it was typed.
  virtual concurrency::Async<bool> submit(std::string text, domain::TerminalSessionID terminal);
};

// A tool running in the foreground of an agent terminal. It counts as running only while its group
// holds that foreground, is never killed, and every live value is read from the terminal at the call.
class AdoptedToolProcess final : public ToolRunning {
 public:
  AdoptedToolProcess(std::shared_ptr<terminal::PTYSession> session, pid_t processGroup);

  pid_t processGroup() const override { return processGroup_; }
  concurrency::Async<bool> isRunning() override;
  concurrency::Async<void> start() override;
  // Each write goes out only while the tool's group still holds the foreground; after it has left (it
  // exited or was suspended) the input is refused, so that it never reaches the shell.
  concurrency::Async<std::expected<void, domain::TerminalError>> send(SessionInput input) override;
  std::shared_ptr<ToolOutput> output(std::optional<std::uint64_t> from) override;
  // SIGINT, never stronger: a tool that ignores it is reported `stillRunning`.
  concurrency::Async<Outcome> stop(childprocess::ProcessTreeTerminator terminator) override;
  concurrency::Async<domain::TerminalSessionState> exitState() override;
  concurrency::Async<std::optional<domain::TerminalSize>> screenSize() override;
  concurrency::Async<std::optional<qv::Timestamp>> lastInputAt() override;
  concurrency::Async<std::expected<void, domain::TerminalError>> sendMessage(std::string text,
                                                                             SessionInput encoded) override;
  concurrency::Async<std::optional<terminal::TypedInput>> typedInput() override;
  concurrency::Async<bool> isHandedOff() override;
  concurrency::Async<std::optional<std::string>> programTitle() override;
  // SIGTERM once, then waits up to `waiting` without anything stronger.
  concurrency::Async<bool> exit(std::chrono::milliseconds waiting) override;
  using ToolRunning::output;
  using ToolRunning::stop;

  // The signal the stop sends for a requested one: SIGINT for SIGINT and SIGTERM, none for the rest.
  static std::optional<int> interruptFor(int requested);

 private:
  std::shared_ptr<terminal::PTYSession> session_;
  pid_t processGroup_;
};

}  // namespace qv::ai
