// Launching a child with posix_spawn, streaming its output, feeding its input and reaping it.
#include "ChildProcess/SpawnedProcess.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Concurrency/Sleep.h"

namespace qv::childprocess {

using concurrency::Async;
using domain::ExitInfo;
using domain::LaunchFailureReason;
namespace Reason = domain::LaunchFailureReasonCase;
namespace posix = platform::posix;

namespace {

// A write to a pipe whose reader is gone must fail with EPIPE, not end the agent: Linux has no
// per-descriptor switch for that, so the agent ignores SIGPIPE (its children get it back at its default).
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

bool hasNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Texts with a NUL byte would be cut short as C strings, and a name holding "=" would set another
// variable than the one named: such a plan is refused rather than run as something else.
bool isRepresentable(const ChildProcessPlan& plan) {
  if (plan.executable.empty() || hasNul(plan.executable) || hasNul(plan.workingDirectory)) return false;
  for (const auto& argument : plan.arguments)
    if (hasNul(argument)) return false;
  for (const auto& [name, value] : plan.environment)
    if (name.empty() || name.find('=') != std::string::npos || hasNul(name) || hasNul(value)) return false;
  return true;
}

LaunchFailureReason spawnFailure(int error) {
  switch (error) {
    case EPERM:
    case EACCES:
      return Reason::permissionDenied{};
    case ENOENT:
      return Reason::executableNotFound{};
    case ENOMEM:
    case ENFILE:
    case EMFILE:
    case EAGAIN:
      return Reason::resourceLimit{};
    default:
      return Reason::systemError{error};
  }
}

// The plan as a spawn request: the agent's environment without the excluded names, with the plan's
// variables over it. The descriptors are filled in by the caller.
posix::SpawnRequest spawnRequest(const ChildProcessPlan& plan) {
  posix::SpawnRequest request;
  request.executable = plan.executable;
  request.arguments.reserve(plan.arguments.size() + 1);
  request.arguments.push_back(plan.executable);
  request.arguments.insert(request.arguments.end(), plan.arguments.begin(), plan.arguments.end());
  request.workingDirectory = plan.workingDirectory;
  request.searchesPath = true;
  auto environment = InheritedEnvironment::filtered(InheritedEnvironment::current());
  for (const auto& [name, value] : plan.environment) environment.insert_or_assign(name, value);
  request.environment.reserve(environment.size());
  for (const auto& [name, value] : environment) request.environment.push_back(name + "=" + value);
  return request;
}

Async<void> receiveChunk(std::shared_ptr<ChildOutputReceiving> receiver, domain::LogStream stream,
                         Bytes chunk) {
  co_await receiver->receive(std::move(chunk), stream);
}

Async<void> markStreamEnded(std::shared_ptr<OutputEndLatch> latch) {
  latch->markEnded();
  co_return;
}

Async<void> recordLostExit(std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics, pid_t processID,
                           int error) {
  using diagnostics::DiagnosticEvent;
  std::vector<DiagnosticEvent::Detail> details;
  details.push_back(DiagnosticEvent::Detail{"pid", std::to_string(processID), false});
  details.push_back(DiagnosticEvent::Detail{"error", std::to_string(error), false});
  auto event =
      DiagnosticEvent::make(DiagnosticEvent::Level::warning, DiagnosticEvent::Area::processes,
                            std::string("The exit status of a child process was lost"), std::move(details));
  co_await diagnostics->record(std::move(event));
}

Async<void> waitForLatch(std::shared_ptr<OutputEndLatch> latch) {
  co_await latch->wait();
}

// The status word of waitpid as an exit: a signal number in the low seven bits, else the exit status.
ExitInfo decodeStatus(int status, Timestamp at) {
  int signal = status & 0x7F;
  if (signal != 0) return ExitInfo{std::nullopt, signal, at};
  return ExitInfo{(status >> 8) & 0xFF, std::nullopt, at};
}

}  // namespace

// Watches for the child's exit through a pidfd, on a strand of its own.
struct SpawnedProcess::ExitWatch : std::enable_shared_from_this<ExitWatch> {
  explicit ExitWatch(const concurrency::Executor& executor)
      : strand(asio::make_strand(executor)), pidfd(strand) {}
  asio::strand<concurrency::Executor> strand;
  asio::posix::stream_descriptor pidfd;
};

SpawnedProcess::ClockReading SpawnedProcess::systemClock() {
  return [] { return SystemClock::shared().now(); };
}

std::expected<std::shared_ptr<SpawnedProcess>, LaunchFailureReason> SpawnedProcess::launch(
    const concurrency::Executor& executor, const ChildProcessPlan& plan,
    std::shared_ptr<ChildOutputReceiving> receiver, ChildInput input, ClockReading clock,
    std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics) {
  ignoreBrokenPipes();
  if (!isRepresentable(plan)) return std::unexpected(Reason::systemError{EINVAL});
  std::error_code ignored;
  if (!std::filesystem::is_directory(plan.workingDirectory, ignored))
    return std::unexpected(Reason::workingDirectoryUnavailable{});

  // Every pipe end closes itself on the way out, whichever step fails.
  auto output = QV_TRY(Pipes::make());
  auto error = QV_TRY(Pipes::make());
  std::optional<posix::Pipe> inputPipe;
  if (input == ChildInput::pipe) inputPipe = QV_TRY(Pipes::make());

  auto request = spawnRequest(plan);
  if (inputPipe) request.standardInput = inputPipe->read.get();
  request.standardOutput = output.write.get();
  request.standardError = error.write.get();
  auto spawned = posix::spawn(request);
  if (!spawned) return std::unexpected(spawnFailure(spawned.error().code));
  const pid_t processID = *spawned;
  // The child holds its own copies of these ends now.
  output.write.reset();
  error.write.reset();
  std::optional<posix::UniqueFd> inputEnd;
  if (inputPipe) inputEnd = std::move(inputPipe->write);
  inputPipe.reset();

  auto process = concurrency::makeActor<SpawnedProcess>(executor, processID, std::move(clock),
                                                  std::move(diagnostics));
  process->start(std::move(output.read), std::move(error.read), std::move(inputEnd), std::move(receiver));
  return process;
}

SpawnedProcess::SpawnedProcess(concurrency::Badge<SpawnedProcess>, const concurrency::Executor& executor, pid_t processID,
                               ClockReading clock,
                               std::shared_ptr<diagnostics::DiagnosticRecording> diagnostics)
    : Actor(executor),
      processID_(processID),
      clock_(clock ? std::move(clock) : systemClock()),
      diagnostics_(std::move(diagnostics)) {}

// Readers close their descriptors as they go; the exit watch lives on until it has reaped the child.
// Whoever waits for the exit through terminate() stops waiting: the process it asked about is gone.
SpawnedProcess::~SpawnedProcess() {
  for (auto& signal : exitSignals_) signal.request_stop();
}

void SpawnedProcess::start(posix::UniqueFd output, posix::UniqueFd error, std::optional<posix::UniqueFd> input,
                           std::shared_ptr<ChildOutputReceiving> receiver) {
  if (input) {
    (void)posix::setNonBlocking(input->get());
    input_.emplace(strand(), input->release());
  }

  // The exit: pidfd readiness, then a waitpid that no longer blocks. The reap outlives this object
  // when the owner lets go first, so it owns everything it touches and holds the process weakly.
  exitWatch_ = std::make_shared<ExitWatch>(generalExecutor());
  std::weak_ptr<SpawnedProcess> weak = weak_from_this();
  auto reap = [weak, lifetime = lifetime_, processID = processID_, clock = clock_,
               diagnostics = diagnostics_, executor = generalExecutor()]() {
    int status = 0;
    int failure = 0;
    lifetime->markReaped([&] {
      auto waited = posix::waitpid(processID);
      if (waited) {
        status = *waited;
      } else {
        failure = waited.error().code;
      }
    });
    auto self = weak.lock();
    // A status that could not be collected is unknown, not a success.
    ExitInfo exit =
        failure == 0 ? decodeStatus(status, clock()) : ExitInfo{std::nullopt, std::nullopt, clock()};
    if (failure != 0 && diagnostics)
      asio::co_spawn(executor, recordLostExit(diagnostics, processID, failure), asio::detached);
    if (self) self->enqueue([self, exit] { self->recordExit(exit); });
  };
  if (auto pidfd = posix::pidfdOpen(processID_)) {
    exitWatch_->pidfd.assign(pidfd->release());
    exitWatch_->pidfd.async_wait(asio::posix::stream_descriptor::wait_read,
                                 [watch = exitWatch_, reap](std::error_code error) {
                                   if (error) return;
                                   reap();
                                 });
  } else {
    // Without a pidfd (descriptor limit, old kernel) a thread of its own waits for the child.
    std::thread(reap).detach();
  }

  auto queue = asio::make_strand(generalExecutor());
  std::pair<posix::UniqueFd, domain::LogStream> streams[] = {{std::move(output), domain::LogStream::output},
                                                             {std::move(error), domain::LogStream::error}};
  for (auto& [descriptor, stream] : streams) {
    (void)posix::setNonBlocking(descriptor.get());
    auto onChunk = [receiver, stream](Bytes chunk) {
      return receiveChunk(receiver, stream, std::move(chunk));
    };
    auto onEnd = [latch = outputEnd_] { return markStreamEnded(latch); };
    readers_.push_back(std::make_unique<DescriptorReader>(std::move(descriptor), readBufferSize, queue,
                                                          std::move(onChunk), std::move(onEnd)));
  }
  for (auto& reader : readers_) reader->resume();
}

void SpawnedProcess::recordExit(ExitInfo exit) {
  if (exit_) return;
  exit_ = exit;
  auto waiters = std::move(exitWaiters_);
  exitWaiters_.clear();
  for (auto& waiter : waiters) waiter.resume(exit);
  for (auto& signal : std::exchange(exitSignals_, {})) signal.request_stop();
}

Async<bool> SpawnedProcess::isRunning() { return onStrand(&SpawnedProcess::isRunningOnStrand); }

Async<std::optional<ExitInfo>> SpawnedProcess::exitInfo() { return onStrand(&SpawnedProcess::exitOnStrand); }

Async<ExitInfo> SpawnedProcess::waitForExit() { return onStrand(&SpawnedProcess::waitForExitOnStrand); }

Async<ExitInfo> SpawnedProcess::waitForExitOnStrand() {
  if (exit_) co_return *exit_;
  auto executor = co_await asio::this_coro::executor;
  auto park = [this](concurrency::Waiter<ExitInfo> waiter) {
    if (exit_) {
      waiter.resume(*exit_);
      return;
    }
    exitWaiters_.push_back(std::move(waiter));
  };
  co_return co_await concurrency::suspend<ExitInfo>(executor, std::move(park));
}

Async<void> SpawnedProcess::wait() {
  return waitForLatch(outputEnd_);
}

Async<bool> SpawnedProcess::write(Bytes bytes) { return onStrand(&SpawnedProcess::writeOnStrand, std::move(bytes)); }

Async<bool> SpawnedProcess::writeOnStrand(Bytes bytes) {
  if (!input_) co_return false;
  if (bytes.empty()) co_return true;
  pendingInput_.push_back(std::move(bytes));
  // The call already draining writes this chunk after everything queued before it.
  if (isWriting_) co_return true;
  isWriting_ = true;
  co_return co_await drainInput();
}

// On the strand; other operations run while it waits for the pipe to take more.
Async<bool> SpawnedProcess::drainInput() {
  auto self = shared_from_this();
  while (!self->pendingInput_.empty()) {
    Bytes chunk = std::move(self->pendingInput_.front());
    self->pendingInput_.pop_front();
    std::size_t offset = 0;
    while (offset < chunk.size()) {
      if (!self->input_) {
        self->isWriting_ = false;
        co_return false;
      }
      auto count = posix::write(self->input_->native_handle(), chunk.span().subspan(offset));
      if (count && *count > 0) {
        offset += *count;
        continue;
      }
      if (!count && count.error().code == EAGAIN) {
        std::error_code ignored;
        co_await self->input_->async_wait(asio::posix::stream_descriptor::wait_write,
                                          asio::redirect_error(asio::use_awaitable, ignored));
        continue;
      }
      // EPIPE (the child closed its input) or any other failure: give up on the input for good.
      self->pendingInput_.clear();
      self->closeInputNow();
      self->isWriting_ = false;
      co_return false;
    }
  }
  self->isWriting_ = false;
  co_return self->input_.has_value();
}

void SpawnedProcess::closeInputNow() {
  if (!input_) return;
  std::error_code ignored;
  input_->close(ignored);
  input_.reset();
}

Async<void> SpawnedProcess::closeInput() { return onStrand(&SpawnedProcess::closeInputNow); }

Async<ProcessTreeTerminator::Outcome> SpawnedProcess::terminate(std::chrono::steady_clock::duration grace) {
  return terminateProcess(weak_from_this(), grace);
}

bool SpawnedProcess::signalUnlessExited(int signal, concurrency::CancelSource onExit) {
  if (exit_) return false;
  exitSignals_.push_back(std::move(onExit));
  lifetime_->unlessReaped([&] { (void)posix::killpg(processID_, signal); });
  return true;
}

Async<ProcessTreeTerminator::Outcome> SpawnedProcess::terminateProcess(std::weak_ptr<SpawnedProcess> weak,
                                                                       std::chrono::steady_clock::duration grace) {
  using Outcome = ProcessTreeTerminator::Outcome;
  concurrency::CancelSource exited;
  {
    auto self = weak.lock();
    if (!self) co_return Outcome::alreadyGone;
    const bool signalled = co_await self->onStrand(&SpawnedProcess::signalUnlessExited, SIGTERM, exited);
    if (!signalled) co_return Outcome::alreadyGone;
  }
  // The wait holds the process only weakly: the recorded exit ends it, and so does the owner letting go.
  co_await concurrency::sleepFor(grace, exited.get_token());
  auto self = weak.lock();
  if (!self) co_return Outcome::terminated;
  const bool killed = co_await self->onStrand(&SpawnedProcess::signalUnlessExited, SIGKILL, exited);
  co_return killed ? Outcome::killed : Outcome::terminated;
}

Async<void> SpawnedProcess::dispose() { return onStrand(&SpawnedProcess::disposeOnStrand); }

void SpawnedProcess::disposeOnStrand() {
  for (auto& reader : readers_) reader->stop();
  closeInputNow();
  // The exit watch stays: a child disposed of while it runs must still be reaped when it ends.
}

}  // namespace qv::childprocess
