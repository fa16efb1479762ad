// Direct spawning of a process-group leader, and seeing its end before reaping it.
#include "ChildProcess/GroupLeader.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace qv::childprocess {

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

std::expected<std::shared_ptr<GroupLeader>, int> GroupLeader::spawn(const DirectSpawn& plan, GroupSignal signal) {
  ignoreBrokenPipes();
  if (plan.executable.empty() || plan.output < 0 || plan.error < 0) return std::unexpected(EINVAL);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (plan.input) {
    posix_spawn_file_actions_adddup2(&actions, *plan.input, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, plan.output, 1);
  posix_spawn_file_actions_adddup2(&actions, plan.error, 2);

  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t emptyMask;
  sigemptyset(&emptyMask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &emptyMask);

  std::vector<char*> arguments;
  for (const auto& argument : plan.arguments) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  std::vector<char*> environment;
  for (const auto& entry : plan.environment) environment.push_back(const_cast<char*>(entry.c_str()));
  environment.push_back(nullptr);

  pid_t processID = 0;
  const int result = ::posix_spawn(&processID, plan.executable.c_str(), &actions, &attributes, arguments.data(),
                                   environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return std::unexpected(result);

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, processID, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  if (!signal) signal = [](pid_t group, int number) { ::killpg(group, number); };
  return std::make_shared<GroupLeader>(Passkey{}, processID, pidfd, std::move(signal));
}

GroupLeader::GroupLeader(Passkey, pid_t processID, int pidfd, GroupSignal signal)
    : processID_(processID), pidfd_(pidfd), signal_(std::move(signal)) {}

GroupLeader::~GroupLeader() {
  if (!lifetime_.isReaped()) {
    int status = 0;
    lifetime_.markReaped([&] { return ::waitpid(processID_, &status, WNOHANG); });
  }
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool GroupLeader::awaitEnd(std::optional<std::chrono::steady_clock::time_point> deadline) const {
  for (;;) {
    const int wait = deadline ? millisecondsUntil(*deadline) : 1000;
    if (pidfd_ >= 0) {
      pollfd watched{pidfd_, POLLIN, 0};
      const int ready = ::poll(&watched, 1, wait);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return true;  // a broken descriptor: let the reap decide
    } else {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(processID_), &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
        if (errno != EINTR) return true;  // already reaped
      } else if (info.si_pid == processID_) {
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
  int status = 0;
  const bool collected = lifetime_.markReaped([&] {
    for (;;) {
      if (::waitpid(processID_, &status, 0) >= 0) return true;
      if (errno != EINTR) return false;
    }
  });
  if (!collected) return std::nullopt;
  return status;
}

}  // namespace qv::childprocess
