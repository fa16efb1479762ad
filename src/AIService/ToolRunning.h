// What a tool session supervises of its tool's process, whatever runs it: a pseudo-terminal, pipes or a
// tool taken over from one of the agent's terminals.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "AIService/AIToolAdapter.h"
#include "ChildProcess/ProcessTreeTerminator.h"
#include "Concurrency/Async.h"
#include "Concurrency/TaskHandle.h"
#include "TerminalService/TypedInput.h"
#include "domain/ResourceTerminal.h"
#include "domain/TerminalError.h"

namespace qv::ai {

using Outcome = childprocess::ProcessTreeTerminator::Outcome;

// The pull side of one subscription to a tool's output; none once the output has ended.
class ToolOutput {
 public:
  virtual ~ToolOutput();
  virtual concurrency::Async<std::optional<domain::TerminalOutputChunk>> next(
      concurrency::CancelToken token = {}) = 0;
};

class ToolRunning {
 public:
  virtual ~ToolRunning();

  // The process group of the tool: its leader's process id.
  virtual pid_t processGroup() const = 0;
  // True until the tool's process has exited.
  virtual concurrency::Async<bool> isRunning() = 0;
  // Begins supervision; the session calls it once, right after subscribing to the output.
  virtual concurrency::Async<void> start() = 0;
  virtual concurrency::Async<std::expected<void, domain::TerminalError>> send(SessionInput input) = 0;
  // `from`: the chunk to replay from, for processes that keep their output; none for what they still hold.
  virtual std::shared_ptr<ToolOutput> output(std::optional<std::uint64_t> from) = 0;
  virtual concurrency::Async<Outcome> stop(childprocess::ProcessTreeTerminator terminator) = 0;
  virtual concurrency::Async<domain::TerminalSessionState> exitState() = 0;

  virtual concurrency::Async<std::optional<domain::TerminalSize>> screenSize();
  virtual concurrency::Async<std::optional<qv::Timestamp>> lastInputAt();
  // A message the person typed: `encoded` is the adapter's input for it; `text` is for processes that
  // type into a shared terminal themselves.
  virtual concurrency::Async<std::expected<void, domain::TerminalError>> sendMessage(std::string text,
                                                                                     SessionInput encoded);
  virtual concurrency::Async<std::optional<terminal::TypedInput>> typedInput();
  virtual concurrency::Async<bool> isHandedOff();
  virtual concurrency::Async<std::optional<std::string>> programTitle();
  // Asks the tool to end, waiting up to `waiting` where it may leave by itself; true when it no longer
  // runs afterwards. The default stops it with the standard terminator.
  virtual concurrency::Async<bool> exit(std::chrono::milliseconds waiting);

  std::shared_ptr<ToolOutput> output() { return output(std::nullopt); }
  concurrency::Async<Outcome> stop();
};

}  // namespace qv::ai
