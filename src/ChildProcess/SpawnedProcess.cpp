// Launching a child with posix_spawn, streaming its output, feeding its input and reaping it.
#include "ChildProcess/SpawnedProcess.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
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

namespace {

void closeDescriptor(int& descriptor) {
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

void setNonBlocking(int descriptor) {
  int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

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

std::expected<pid_t, LaunchFailureReason> spawn(const ChildProcessPlan& plan, std::optional<int> input,
                                                int output, int error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);

  if (input) {
    posix_spawn_file_actions_adddup2(&actions, *input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, output, 1);
  posix_spawn_file_actions_adddup2(&actions, error, 2);
  posix_spawn_file_actions_addchdir_np(&actions, plan.workingDirectory.c_str());

  // Its own process group, and none of the agent's signal handling: every signal at its default
  // (the agent ignores SIGPIPE and catches SIGTERM) and nothing blocked.
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &emptyMask);

  std::vector<char*> arguments;
  arguments.push_back(const_cast<char*>(plan.executable.c_str()));
  for (const auto& argument : plan.arguments) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  auto environment = InheritedEnvironment::filtered(InheritedEnvironment::current());
  for (const auto& [name, value] : plan.environment) environment.insert_or_assign(name, value);
  std::vector<std::string> entries;
  entries.reserve(environment.size());
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  std::vector<char*> environmentPointers;
  for (auto& entry : entries) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);

  pid_t processID = 0;
  int result = ::posix_spawnp(&processID, plan.executable.c_str(), &actions, &attributes, arguments.data(),
                              environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return std::unexpected(spawnFailure(result));
  return processID;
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

  auto output = Pipes::make();
  if (!output) return std::unexpected(output.error());
  auto error = Pipes::make();
  if (!error) {
    closeDescriptor(output->read);
    closeDescriptor(output->write);
    return std::unexpected(error.error());
  }
  std::optional<Pipes::Pair> inputPipe;
  if (input == ChildInput::pipe) {
    auto made = Pipes::make();
    if (!made) {
      closeDescriptor(output->read);
      closeDescriptor(output->write);
      closeDescriptor(error->read);
      closeDescriptor(error->write);
      return std::unexpected(made.error());
    }
    inputPipe = *made;
  }

  auto processID =
      spawn(plan, inputPipe ? std::optional(inputPipe->read) : std::nullopt, output->write, error->write);
  if (!processID) {
    closeDescriptor(output->read);
    closeDescriptor(output->write);
    closeDescriptor(error->read);
    closeDescriptor(error->write);
    if (inputPipe) {
      closeDescriptor(inputPipe->read);
      closeDescriptor(inputPipe->write);
    }
    return std::unexpected(processID.error());
  }
  closeDescriptor(output->write);
  closeDescriptor(error->write);
  if (inputPipe) closeDescriptor(inputPipe->read);

  auto process = concurrency::makeActor<SpawnedProcess>(executor, *processID, std::move(clock),
                                                  std::move(diagnostics));
  process->start(output->read, error->read, inputPipe ? std::optional(inputPipe->write) : std::nullopt,
                 std::move(receiver));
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

void SpawnedProcess::start(int outputDescriptor, int errorDescriptor, std::optional<int> inputDescriptor,
                           std::shared_ptr<ChildOutputReceiving> receiver) {
  if (inputDescriptor) {
    setNonBlocking(*inputDescriptor);
    input_.emplace(strand(), *inputDescriptor);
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
      while (::waitpid(processID, &status, 0) < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        return;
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
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, processID_, 0));
  if (pidfd >= 0) {
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    exitWatch_->pidfd.assign(pidfd);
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
  const std::pair<int, domain::LogStream> streams[] = {{outputDescriptor, domain::LogStream::output},
                                                       {errorDescriptor, domain::LogStream::error}};
  for (const auto& [descriptor, stream] : streams) {
    setNonBlocking(descriptor);
    auto onChunk = [receiver, stream](Bytes chunk) {
      return receiveChunk(receiver, stream, std::move(chunk));
    };
    auto onEnd = [latch = outputEnd_] { return markStreamEnded(latch); };
    readers_.push_back(std::make_unique<DescriptorReader>(descriptor, readBufferSize, queue, true,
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
      auto count = ::write(self->input_->native_handle(), chunk.data.data() + offset, chunk.size() - offset);
      if (count > 0) {
        offset += static_cast<std::size_t>(count);
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && errno == EAGAIN) {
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
  lifetime_->unlessReaped([&] { ::killpg(processID_, signal); });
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
