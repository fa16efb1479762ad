// Direct spawning of a process-group leader, and seeing its end before reaping it.
#include "ChildProcess/GroupLeader.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace qv::childprocess {

namespace posix = platform::posix;

namespace {

// Writing to the input of a child that has gone must fail with EPIPE instead of ending the agent.
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1000 ? 1000 : static_cast<int>(left.count());
}

}  // namespace

std::expected<std::shared_ptr<GroupLeader>, int> GroupLeader::spawn(posix::SpawnRequest request, GroupSignal signal) {
  ignoreBrokenPipes();
  if (request.executable.empty() || request.standardOutput < 0 || request.standardError < 0)
    return std::unexpected(EINVAL);
  request.searchesPath = false;
  request.workingDirectory.reset();
  const auto processID = posix::spawn(request);
  if (!processID) return std::unexpected(processID.error().code);
  auto pidfd = posix::pidfdOpen(*processID);
  if (!signal) signal = [](pid_t group, int number) { (void)posix::killpg(group, number); };
  return std::make_shared<GroupLeader>(Passkey{}, *processID, pidfd ? std::move(*pidfd) : posix::UniqueFd(),
                                       std::move(signal));
}

GroupLeader::GroupLeader(Passkey, pid_t processID, posix::UniqueFd pidfd, GroupSignal signal)
    : processID_(processID), pidfd_(std::move(pidfd)), signal_(std::move(signal)) {}

GroupLeader::~GroupLeader() {
  if (!lifetime_.isReaped()) lifetime_.markReaped([&] { return posix::waitpidIfEnded(processID_); });
}

bool GroupLeader::awaitEnd(std::optional<std::chrono::steady_clock::time_point> deadline) const {
  for (;;) {
    const int wait = deadline ? millisecondsUntil(*deadline) : 1000;
    if (pidfd_) {
      pollfd watched{pidfd_.get(), POLLIN, 0};
      const auto ready = posix::poll(std::span(&watched, 1), wait);
      if (ready && *ready > 0) return true;
      if (!ready && ready.error().code != EINTR) return true;  // a broken descriptor: let the reap decide
    } else {
      const auto ended = posix::hasEnded(processID_);
      if (!ended) {
        if (ended.error().code != EINTR) return true;  // already reaped
      } else if (*ended) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(wait < 10 ? wait : 10));
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
  }
}

bool GroupLeader::signalGroup(int signal) {
  return lifetime_.unlessReaped([&] { signal_(processID_, signal); });
}

std::optional<int> GroupLeader::reap() {
  if (lifetime_.isReaped()) return std::nullopt;
  const auto status = lifetime_.markReaped([&] { return posix::waitpid(processID_); });
  if (!status) return std::nullopt;
  return *status;
}

}  // namespace qv::childprocess
