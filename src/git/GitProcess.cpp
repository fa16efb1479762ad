// The git run on its executor thread: spawn, poll both pipes, feed the input, end the group, reap.
#include "git/GitProcess.h"

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "Diagnostics/LogSubsystem.h"
#include "core/Text.h"
#include "platform/logging/Logger.h"

namespace qv::git {

using childprocess::GroupLeader;
namespace posix = platform::posix;
using Clock = std::chrono::steady_clock;

ProcessGroupHandle::ProcessGroupHandle(GroupLeader::GroupSignal signal, std::chrono::milliseconds killDelay)
    : signal_(std::move(signal)), killDelay_(killDelay) {}

void ProcessGroupHandle::requestTermination(TerminationReason reason) {
  std::lock_guard guard(lock_);
  if (completed_ || reason_ != TerminationReason::none || reason == TerminationReason::none) return;
  reason_ = reason;
  if (leader_) endGroup();
}

void ProcessGroupHandle::attach(std::shared_ptr<GroupLeader> leader) {
  std::lock_guard guard(lock_);
  leader_ = std::move(leader);
  if (reason_ != TerminationReason::none) endGroup();
}

TerminationReason ProcessGroupHandle::complete() {
  std::lock_guard guard(lock_);
  completed_ = true;
  return reason_;
}

void ProcessGroupHandle::endGroup() {
  leader_->signalGroup(SIGTERM);
  // The leader is left unreaped until SIGKILL has gone out, so the group id cannot have passed to
  // another process (hooks and ssh that outlive git still die). The result does not wait for this.
  std::thread([leader = leader_, delay = killDelay_] {
    std::this_thread::sleep_for(delay);
    leader->signalGroup(SIGKILL);
    leader->reap();
  }).detach();
}

std::vector<std::string> LineSplitter::feed(std::span<const std::uint8_t> chunk) {
  std::vector<std::string> lines;
  buffer_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  std::size_t start = 0;
  for (std::size_t index = 0; index < buffer_.size(); ++index) {
    if (buffer_[index] != '\n' && buffer_[index] != '\r') continue;
    if (index > start) lines.push_back(text::sanitizeUtf8(std::string_view(buffer_).substr(start, index - start)));
    start = index + 1;
  }
  buffer_.erase(0, start);
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (buffer_.empty()) return std::nullopt;
  std::string rest = text::sanitizeUtf8(buffer_);
  buffer_.clear();
  return rest;
}

namespace {

std::expected<posix::Pipe, GitRunnerFailure> makePipe() {
  auto pipe = posix::pipe();
  if (!pipe) return std::unexpected(GitRunnerFailureCase::launchFailed{pipe.error().code});
  return std::move(*pipe);
}

Clock::time_point deadlineAfter(Clock::time_point start, std::chrono::nanoseconds span) {
  // A time-out beyond a century is as good as none and must not overflow the clock.
  constexpr auto longest = std::chrono::hours(24 * 365 * 100);
  if (span > longest) span = longest;
  if (span < std::chrono::nanoseconds::zero()) span = std::chrono::nanoseconds::zero();
  return start + std::chrono::duration_cast<Clock::duration>(span);
}

int pollWait(Clock::time_point deadline, bool timedOut) {
  if (timedOut) return 1000;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000 ? 1000 : static_cast<int>(left);
}

struct Collected {
  Bytes output;
  std::string error;
  bool overflow = false;
};

// Reads both pipes to their ends (and writes the input as git takes it) until both close, the
// drain after a time-out runs out, or poll fails. Each descriptor is closed once it is done with.
Collected collect(posix::UniqueFd output, posix::UniqueFd error, posix::UniqueFd input, const GitCommand& command,
                  Clock::time_point deadline, ProcessGroupHandle& handle, const LineCallback& onLine) {
  Collected collected;
  LineSplitter lines;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(GitProcessLimits::readBuffer));
  posix::UniqueFd descriptors[2] = {std::move(output), std::move(error)};
  std::size_t inputOffset = 0;
  const std::vector<std::uint8_t> empty;
  const auto& inputBytes = command.standardInput ? command.standardInput->data : empty;
  if (inputBytes.empty()) input.reset();

  std::optional<Clock::time_point> drainDeadline;
  bool timedOut = false;
  while (descriptors[0] || descriptors[1]) {
    const auto now = Clock::now();
    if (!timedOut && now >= deadline) {
      drainDeadline = now + GitProcessLimits::drainAfterTimeout;
      handle.requestTermination(TerminationReason::timedOut);
      timedOut = true;
    }
    if (drainDeadline && now >= *drainDeadline) break;

    pollfd watched[3];
    nfds_t count = 0;
    int slots[3] = {-1, -1, -1};
    for (int which = 0; which < 2; ++which) {
      if (!descriptors[which]) continue;
      slots[count] = which;
      watched[count++] = pollfd{descriptors[which].get(), POLLIN, 0};
    }
    if (input) {
      slots[count] = 2;
      watched[count++] = pollfd{input.get(), POLLOUT, 0};
    }
    const auto ready = posix::poll(std::span(watched, count), pollWait(deadline, timedOut));
    if (!ready && ready.error().code == EINTR) continue;
    if (!ready) break;
    if (*ready == 0) continue;

    for (nfds_t index = 0; index < count; ++index) {
      if (watched[index].revents == 0) continue;
      if (slots[index] == 2) {
        // A write that takes nothing or fails ends the feeding; git then sees the end of its input.
        const auto written = posix::write(input.get(), std::span(inputBytes).subspan(inputOffset));
        if (written && *written > 0) {
          inputOffset += *written;
          if (inputOffset >= inputBytes.size()) input.reset();
        } else if (written || written.error().code != EAGAIN) {
          input.reset();
        }
        continue;
      }
      auto& descriptor = descriptors[slots[index]];
      const auto got = posix::read(descriptor.get(), buffer);
      if (!got && got.error().code == EAGAIN) continue;
      if (!got || *got == 0) {
        descriptor.reset();
        continue;
      }
      const std::span<const std::uint8_t> chunk(buffer.data(), *got);
      if (slots[index] == 0) {
        const auto total = static_cast<std::int64_t>(collected.output.size()) + static_cast<std::int64_t>(*got);
        if (total > command.outputLimit) {
          collected.overflow = true;
        } else {
          collected.output.data.insert(collected.output.data.end(), chunk.begin(), chunk.end());
        }
      } else {
        if (static_cast<std::int64_t>(collected.error.size()) < GitProcessLimits::errorKept)
          collected.error.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        if (onLine)
          for (auto& line : lines.feed(chunk)) onLine(std::move(line));
      }
    }
  }
  if (onLine)
    if (auto rest = lines.finish()) onLine(std::move(*rest));
  return collected;
}

const platform::Logger& gitLog() {
  static const platform::Logger logger(std::string(diagnostics::LogSubsystem::agent),
                                       std::string(diagnostics::LogCategory::git));
  return logger;
}

}  // namespace

std::expected<GitOutput, GitRunnerFailure> spawnGitProcess(const std::string& executable,
                                                           const std::vector<std::string>& argumentVector,
                                                           const std::map<std::string, std::string>& environment,
                                                           const GitCommand& command,
                                                           const std::shared_ptr<ProcessGroupHandle>& handle,
                                                           const LineCallback& onLine) {
  // Every pipe end closes itself on the way out, whichever step fails.
  auto output = QV_TRY(makePipe());
  auto error = QV_TRY(makePipe());
  posix::Pipe input;
  if (command.standardInput) input = QV_TRY(makePipe());

  posix::SpawnRequest plan;
  plan.executable = executable;
  plan.arguments = argumentVector;
  plan.environment.reserve(environment.size());
  for (const auto& [name, value] : environment) plan.environment.push_back(name + "=" + value);
  if (command.standardInput) plan.standardInput = input.read.get();
  plan.standardOutput = output.write.get();
  plan.standardError = error.write.get();
  auto leader = GroupLeader::spawn(std::move(plan), handle->signal());
  // The child holds its own copies of these ends now.
  output.write.reset();
  error.write.reset();
  input.read.reset();
  if (!leader) return std::unexpected(GitRunnerFailureCase::launchFailed{leader.error()});
  handle->attach(*leader);

  // Only the agent's ends: the child's share their open-file flags and must stay blocking.
  (void)posix::setNonBlocking(output.read.get());
  (void)posix::setNonBlocking(error.read.get());
  if (input.write) (void)posix::setNonBlocking(input.write.get());
  const auto deadline = deadlineAfter(Clock::now(), command.timeout);
  Collected collected = collect(std::move(output.read), std::move(error.read), std::move(input.write), command,
                                deadline, *handle, onLine);

  // The pipes may have closed (or poll failed) before git ended: the wait is still bound by the
  // time-out, and a time-out ends the group, so it cannot last for ever.
  while (!(*leader)->awaitEnd(std::max(deadline, Clock::now() + std::chrono::milliseconds(100)))) {
    if (Clock::now() >= deadline) handle->requestTermination(TerminationReason::timedOut);
  }
  const TerminationReason reason = handle->complete();
  if (reason == TerminationReason::cancelled) return std::unexpected(GitRunnerFailureCase::cancelled{});
  if (reason == TerminationReason::timedOut) return std::unexpected(GitRunnerFailureCase::timedOut{});

  const auto status = (*leader)->reap();
  if (!status) return std::unexpected(GitRunnerFailureCase::launchFailed{ECHILD});
  if (collected.overflow) return std::unexpected(GitRunnerFailureCase::outputTooLarge{command.outputLimit});
  const std::int32_t exitCode = WIFSIGNALED(*status) ? 128 + WTERMSIG(*status) : WEXITSTATUS(*status);
  if (exitCode != 0)
    gitLog().debug("git %{public}s → %{public}d",
                   {platform::publicValue(argumentSummary(command.arguments)),
                    platform::publicValue(std::to_string(exitCode))});
  return GitOutput{exitCode, std::move(collected.output), text::sanitizeUtf8(collected.error)};
}

}  // namespace qv::git
