// The pipe-backed tool process and its output buffer.
#include "AIService/ChannelProcess.h"

#include <cerrno>

#include "Concurrency/Sleep.h"

namespace qv::ai {

using concurrency::Async;
using domain::TerminalOutputChunk;

namespace {

class BufferedOutput final : public ToolOutput {
 public:
  explicit BufferedOutput(std::shared_ptr<concurrency::BoundedStream<TerminalOutputChunk>> stream)
      : stream_(std::move(stream)) {}
  Async<std::optional<TerminalOutputChunk>> next(concurrency::CancelToken token) override {
    return stream_->next(std::move(token));
  }

 private:
  std::shared_ptr<concurrency::BoundedStream<TerminalOutputChunk>> stream_;
};

// How long a stop waits for a signalled tool's exit and last output before its readers are let go: at
// once, unless something the tool left behind holds its pipes open.
constexpr auto outputDrain = std::chrono::seconds(2);

Async<void> signalWhenEnded(concurrency::TaskHandle task, concurrency::CancelSource ended) {
  co_await task.join();
  ended.request_stop();
}

// A signal without an exit code reads as the shell reports it: 128 plus the signal.
std::int32_t exitStatus(const domain::ExitInfo& exit) {
  if (exit.code) return *exit.code;
  return 128 + exit.signal.value_or(0);
}

}  // namespace

ChannelOutputBuffer::ChannelOutputBuffer(const concurrency::Executor& executor,
                                         domain::TerminalSessionID session)
    : session_(std::move(session)),
      stream_(concurrency::BoundedStream<TerminalOutputChunk>::make(
          executor, capacity, concurrency::BoundedStreamTypes::OverflowPolicy::suspendProducer)) {}

Async<void> ChannelOutputBuffer::receive(Bytes chunk, domain::LogStream stream) {
  if (stream == domain::LogStream::error || chunk.empty() || finished_.load()) co_return;
  // Deliveries from one pipe come one at a time, so the numbers follow the order of reading.
  TerminalOutputChunk numbered{session_, ++sequence_, std::move(chunk), false, false};
  (void)co_await stream_->send(std::move(numbered));
}

std::shared_ptr<ToolOutput> ChannelOutputBuffer::chunks() {
  return std::make_shared<BufferedOutput>(stream_);
}

Async<void> ChannelOutputBuffer::finish() {
  finished_.store(true);
  co_await stream_->finish();
}

std::expected<std::shared_ptr<ChannelProcess>, domain::LaunchFailureReason> ChannelProcess::launch(
    const concurrency::Executor& executor, const childprocess::ChildProcessPlan& plan,
    domain::TerminalSessionID session) {
  auto buffer = std::make_shared<ChannelOutputBuffer>(executor, std::move(session));
  auto spawned = childprocess::SpawnedProcess::launch(executor, plan, buffer, childprocess::ChildInput::pipe);
  if (!spawned) return std::unexpected(spawned.error());
  return concurrency::makeActor<ChannelProcess>(executor, std::move(*spawned), std::move(buffer));
}

ChannelProcess::ChannelProcess(concurrency::Badge<ChannelProcess>, const concurrency::Executor& executor,
                               std::shared_ptr<childprocess::SpawnedProcess> spawned,
                               std::shared_ptr<ChannelOutputBuffer> buffer)
    : Actor(executor),
      spawned_(std::move(spawned)),
      buffer_(std::move(buffer)),
      processGroup_(spawned_->processID()) {}

Async<bool> ChannelProcess::isRunning() {
  return onStrand(&ChannelProcess::isRunningOnStrand);
}

// A recorded end is final: a stopped child is disposed of without waiting for its exit to be seen.
Async<bool> ChannelProcess::isRunningOnStrand() {
  if (!std::holds_alternative<domain::TerminalSessionStateCase::running>(state_)) co_return false;
  const bool running = co_await spawned_->isRunning();
  co_return running;
}

Async<void> ChannelProcess::start() {
  return onStrand(&ChannelProcess::startOnStrand);
}

void ChannelProcess::startOnStrand() {
  if (watcher_) return;
  auto watch = [weak = weak_from_this(), spawned = spawned_,
                buffer = buffer_](concurrency::CancelToken) -> Async<void> {
    const auto exit = co_await spawned->waitForExit();
    // Every byte the tool wrote reaches the buffer before its end.
    co_await spawned->wait();
    co_await buffer->finish();
    if (auto self = weak.lock()) {
      co_await self->onStrand(
          &ChannelProcess::record,
          domain::TerminalSessionState(domain::TerminalSessionStateCase::exited{exitStatus(exit)}));
    }
  };
  watcher_ = concurrency::spawn(generalExecutor(), std::move(watch));
}

Async<std::expected<void, domain::TerminalError>> ChannelProcess::send(SessionInput input) {
  const bool written = co_await spawned_->write(std::move(input.bytes));
  if (!written) co_return std::unexpected(domain::TerminalError(domain::TerminalErrorCase::ioFailure{EPIPE}));
  co_return std::expected<void, domain::TerminalError>();
}

std::shared_ptr<ToolOutput> ChannelProcess::output(std::optional<std::uint64_t>) {
  return buffer_->chunks();
}

Async<Outcome> ChannelProcess::stop(childprocess::ProcessTreeTerminator terminator) {
  return onStrand(&ChannelProcess::stopOnStrand, std::move(terminator));
}

Async<Outcome> ChannelProcess::stopOnStrand(childprocess::ProcessTreeTerminator terminator) {
  co_await spawned_->closeInput();
  const bool running = co_await isRunningOnStrand();
  Outcome outcome = Outcome::alreadyGone;
  if (running) outcome = co_await spawned_->terminate(terminator.grace);
  record(domain::TerminalSessionStateCase::terminated{domain::TerminationReason::closedByUser});
  if (watcher_) {
    // The watch ends with the tool's exit and its last output; cancelled while it still waits, it would
    // stay parked on a child whose readers are gone.
    if (running) {
      concurrency::CancelSource ended;
      asio::co_spawn(generalExecutor(), signalWhenEnded(*watcher_, ended), asio::detached);
      (void)co_await concurrency::sleepFor(outputDrain, ended.get_token());
    }
    watcher_->cancel();
    watcher_.reset();
  }
  co_await buffer_->finish();
  co_await spawned_->dispose();
  co_return outcome;
}

void ChannelProcess::record(domain::TerminalSessionState state) {
  if (std::holds_alternative<domain::TerminalSessionStateCase::running>(state_)) state_ = std::move(state);
}

Async<domain::TerminalSessionState> ChannelProcess::exitState() {
  return onStrand(&ChannelProcess::stateOnStrand);
}

}  // namespace qv::ai
