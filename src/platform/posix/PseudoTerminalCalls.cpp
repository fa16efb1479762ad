// The pseudo-terminal wrappers.
#include "platform/posix/PseudoTerminalCalls.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace qv::platform::posix {

Result<UniqueFd> openPseudoTerminalMaster() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::unexpected(lastError("posix_openpt"));
  return UniqueFd(master);
}

Result<ForkedTerminal> forkWithPseudoTerminal(const WindowSize& size) {
  int master = -1;
  WindowSize window = size;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &window);
  if (child < 0) return std::unexpected(lastError("forkpty"));
  return ForkedTerminal{child, UniqueFd(master)};
}

Result<void> grantAndUnlockPseudoTerminal(int master) {
  if (::grantpt(master) != 0) return std::unexpected(lastError("grantpt"));
  if (::unlockpt(master) != 0) return std::unexpected(lastError("unlockpt"));
  return {};
}

Result<std::string> pseudoTerminalName(int master) {
  char name[128];
  const int failed = ::ptsname_r(master, name, sizeof name);
  if (failed != 0) return std::unexpected(SystemError{failed, "ptsname_r"});
  return std::string(name);
}

Result<void> setWindowSize(int terminal, const WindowSize& size) {
  if (::ioctl(terminal, TIOCSWINSZ, &size) != 0) return std::unexpected(lastError("ioctl(TIOCSWINSZ)"));
  return {};
}

Result<WindowSize> windowSize(int terminal) {
  WindowSize size{};
  if (::ioctl(terminal, TIOCGWINSZ, &size) != 0) return std::unexpected(lastError("ioctl(TIOCGWINSZ)"));
  return size;
}

Result<TerminalAttributes> terminalAttributes(int terminal) {
  TerminalAttributes attributes{};
  if (::tcgetattr(terminal, &attributes) != 0) return std::unexpected(lastError("tcgetattr"));
  return attributes;
}

Result<pid_t> foregroundProcessGroup(int terminal) {
  const pid_t group = ::tcgetpgrp(terminal);
  if (group < 0) return std::unexpected(lastError("tcgetpgrp"));
  return group;
}

}  // namespace qv::platform::posix
