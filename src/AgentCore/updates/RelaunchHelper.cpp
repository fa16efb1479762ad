// The relaunch helper. Between fork and exec the child of a threaded process may only make plain
// system calls: everything it needs is prepared before the fork.
#include "AgentCore/updates/RelaunchHelper.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "platform/posix/SystemCalls.h"

extern char** environ;

namespace qv::agent {

namespace {

[[noreturn]] void runHelper(int pidfd, const char* executable, char* const* arguments) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  // The pidfd included: nothing the agent holds open reaches the next agent.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The agent ignores SIGPIPE; the next one sets its own handling up.
  ::signal(SIGPIPE, SIG_DFL);
  pollfd watched{pidfd, POLLIN, 0};
  while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
  }
  ::execve(executable, arguments, environ);
  ::_exit(127);
}

}  // namespace

std::expected<void, std::string> RelaunchHelper::start(const std::filesystem::path& executable,
                                                       const std::vector<std::string>& arguments) {
  auto pidfd = platform::posix::pidfdOpen(::getpid());
  if (!pidfd) return std::unexpected(pidfd.error().errorCode().message());
  const std::string program = executable.string();
  std::vector<std::string> texts = arguments;
  if (texts.empty()) texts.push_back(program);
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  const pid_t helper = ::fork();
  if (helper < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  if (helper == 0) runHelper(pidfd->get(), program.c_str(), pointers.data());
  return {};
}

std::vector<std::string> RelaunchHelper::runningArguments() {
  const auto text = platform::posix::readWholeFile("/proc/self/cmdline");
  std::vector<std::string> arguments;
  if (!text) return arguments;
  std::size_t start = 0;
  while (start < text->size()) {
    auto end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    arguments.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

}  // namespace qv::agent
