// The login-shell builder and the pseudo-terminal spawn.
#include "TerminalService/ShellLaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/posix/PseudoTerminalCalls.h"
#include "platform/posix/SystemCalls.h"

namespace qv::terminal {

namespace Error = domain::TerminalErrorCase;
namespace posix = platform::posix;

namespace {

unsigned short clampSide(std::int64_t side) {
  return static_cast<unsigned short>(std::clamp<std::int64_t>(side, 0, 65535));
}

// The shell's process id from the sandbox tool's information document ({"child-pid": N, ...}).
std::optional<pid_t> readChildProcessID(int descriptor) {
  std::string document;
  std::uint8_t buffer[512];
  for (;;) {
    pollfd watched{descriptor, POLLIN, 0};
    const auto ready = posix::poll(std::span(&watched, 1), 5000);
    if (!ready || *ready == 0) break;
    const auto count = posix::read(descriptor, buffer);
    if (!count || *count == 0) break;
    document.append(reinterpret_cast<const char*>(buffer), *count);
    if (document.find('}') != std::string::npos) break;
  }
  const std::size_t key = document.find("\"child-pid\"");
  if (key == std::string::npos) return std::nullopt;
  std::size_t start = document.find_first_of("0123456789", key + 11);
  if (start == std::string::npos) return std::nullopt;
  pid_t child = 0;
  const auto [end, error] = std::from_chars(document.data() + start, document.data() + document.size(), child);
  if (error != std::errc{}) return std::nullopt;
  return child;
}

}  // namespace

std::expected<SpawnedShell, domain::TerminalError> spawnShell(const PTYConfiguration& configuration) {
  if (!posix::access(configuration.executable, X_OK)) return std::unexpected(Error::shellUnavailable{});
  if (configuration.isSandboxed && !SandboxProfile::isAvailable(configuration.executable)) {
    return std::unexpected(Error::shellUnavailable{});
  }
  // The sandbox tool reports the shell's process id on a pipe of its own.
  posix::Pipe info;
  std::vector<std::string> arguments = configuration.arguments;
  if (configuration.isSandboxed) {
    auto made = posix::pipe();
    if (!made) return std::unexpected(Error::ioFailure{made.error().code});
    info = std::move(*made);
    (void)posix::setCloseOnExec(info.write.get(), false);
    arguments.insert(arguments.begin() + std::min<std::size_t>(1, arguments.size()),
                     {"--info-fd", std::to_string(info.write.get())});
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries;
  for (const auto& [name, value] : configuration.environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string executable = configuration.executable;
  const std::string directory = configuration.workingDirectory;
  winsize window{clampSide(configuration.size.rows), clampSide(configuration.size.columns), 0, 0};

  // A fork stays: the child must start its own session and take the new terminal as its controlling
  // terminal between fork and exec, which no spawn call can do.
  // Signals wait until the child has its default handlers back: one arriving in between would run
  // this process's handler in the child and be lost (a hang-up sent right after the spawn).
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  // The child keeps nothing of this process's but the information pipe.
  auto forked = posix::forkWithPseudoTerminal(window, info.write ? info.write.get() : -1);
  if (!forked || forked->child != 0) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!forked) return std::unexpected(Error::ioFailure{forked.error().code});
  const pid_t child = forked->child;
  if (child == 0) {
    for (int signal = 1; signal < 32; ++signal) ::signal(signal, SIG_DFL);
    sigset_t empty;
    ::sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(executable.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  const int master = forked->master.get();
  SpawnedShell spawned{std::move(forked->master), child, child};
  (void)posix::setNonBlocking(master);
  (void)posix::setCloseOnExec(master, true);
  if (info.read) {
    info.write.reset();
    if (auto shell = readChildProcessID(info.read.get())) spawned.shellProcessID = *shell;
  }
  return spawned;
}

}  // namespace qv::terminal
