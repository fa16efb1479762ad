// A tool that talks over pipes: its standard output as numbered chunks read only as fast as the session
// takes them, its input, its exit and the stop of its process group.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>

#include "AIService/ToolRunning.h"
#include "ChildProcess/SpawnedProcess.h"
#include "Concurrency/Actor.h"
#include "Concurrency/BoundedStream.h"

namespace qv::ai {

// Numbers the tool's standard output into chunks; standard error never reaches the session. A full
// buffer holds the pipe's reader back, so the tool waits on its own write while the session is busy.
class ChannelOutputBuffer final : public childprocess::ChildOutputReceiving {
 public:
  static constexpr std::int64_t capacity = 4;

  ChannelOutputBuffer(const concurrency::Executor& executor, domain::TerminalSessionID session);

  concurrency::Async<void> receive(Bytes chunk, domain::LogStream stream) override;
  // The chunks still held, then those to come; the one subscriber pulls them.
  std::shared_ptr<ToolOutput> chunks();
  // Ends the output: what is buffered can still be read, later deliveries are dropped.
  concurrency::Async<void> finish();

 private:
  const domain::TerminalSessionID session_;
  std::atomic<std::uint64_t> sequence_ = 0;
  std::atomic<bool> finished_ = false;
  std::shared_ptr<concurrency::BoundedStream<domain::TerminalOutputChunk>> stream_;
};

class ChannelProcess final : public ToolRunning,
                             public concurrency::Actor,
                             public std::enable_shared_from_this<ChannelProcess> {
 public:
  // Starts the child with an input pipe, its output flowing to a new buffer stamped with `session`.
  static std::expected<std::shared_ptr<ChannelProcess>, domain::LaunchFailureReason> launch(
      const concurrency::Executor& executor, const childprocess::ChildProcessPlan& plan,
      domain::TerminalSessionID session);

  ChannelProcess(concurrency::Badge<ChannelProcess>, const concurrency::Executor& executor,
                 std::shared_ptr<childprocess::SpawnedProcess> spawned,
                 std::shared_ptr<ChannelOutputBuffer> buffer);

  pid_t processGroup() const override { return processGroup_; }
  concurrency::Async<bool> isRunning() override;
  concurrency::Async<void> start() override;
  // Writes the input's bytes only: a pipe tool's input has no steps.
  concurrency::Async<std::expected<void, domain::TerminalError>> send(SessionInput input) override;
  // A pipe tool's output is read once, from the start: `from` does not matter.
  std::shared_ptr<ToolOutput> output(std::optional<std::uint64_t> from) override;
  concurrency::Async<Outcome> stop(childprocess::ProcessTreeTerminator terminator) override;
  concurrency::Async<domain::TerminalSessionState> exitState() override;
  using ToolRunning::output;
  using ToolRunning::stop;

 private:
  void startOnStrand();
  concurrency::Async<bool> isRunningOnStrand();
  concurrency::Async<Outcome> stopOnStrand(childprocess::ProcessTreeTerminator terminator);
  // The first recorded end stays.
  void record(domain::TerminalSessionState state);
  domain::TerminalSessionState stateOnStrand() const { return state_; }

  const std::shared_ptr<childprocess::SpawnedProcess> spawned_;
  const std::shared_ptr<ChannelOutputBuffer> buffer_;
  const pid_t processGroup_;
  domain::TerminalSessionState state_ = domain::TerminalSessionStateCase::running{};
  std::optional<concurrency::TaskHandle> watcher_;
};

}  // namespace qv::ai
