// The pseudo-terminal wrappers.
#include "platform/posix/PseudoTerminalCalls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/SystemCalls.h"

namespace qv::platform::posix {

Result<UniqueFd> openPseudoTerminalMaster() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return std::unexpected(lastError("posix_openpt"));
  return UniqueFd(master);
}

namespace {

constexpr unsigned lastDescriptor = ~0U;

// Closes the descriptors from `first` to `last`; the loop up to `limit` stands in where close_range is
// missing.
void closeRange(unsigned first, unsigned last, unsigned limit) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  for (unsigned descriptor = first; descriptor <= last && descriptor < limit; ++descriptor)
    ::close(static_cast<int>(descriptor));
}

[[noreturn]] void failChild() {
  ::_exit(127);
}

// In the child: a session of its own with `terminal` as its controlling terminal and descriptors 0 to
// 2, and nothing else open but `kept`. Async-signal-safe calls only.
void becomeTerminalChild(int terminal, int kept, unsigned limit) {
  if (::setsid() < 0) failChild();
  if (::ioctl(terminal, TIOCSCTTY, 0) != 0) failChild();
  for (int standard = 0; standard <= 2; ++standard) {
    // dup2 onto itself would leave the descriptor close-on-exec.
    if (terminal == standard) {
      if (::fcntl(standard, F_SETFD, 0) != 0) failChild();
    } else if (::dup2(terminal, standard) < 0) {
      failChild();
    }
  }
  if (kept < 3) {
    closeRange(3, lastDescriptor, limit);
  } else {
    closeRange(3, static_cast<unsigned>(kept) - 1, limit);
    closeRange(static_cast<unsigned>(kept) + 1, lastDescriptor, limit);
  }
}

}  // namespace

Result<ForkedTerminal> forkWithPseudoTerminal(const WindowSize& size, int keptDescriptor) {
  auto master = openPseudoTerminalMaster();
  if (!master) return std::unexpected(master.error());
  if (auto unlocked = grantAndUnlockPseudoTerminal(master->get()); !unlocked)
    return std::unexpected(unlocked.error());
  Result<UniqueFd> terminal = std::unexpected(SystemError{0, "open"});
  {
    // Nothing that owns memory lives on into the child.
    auto name = pseudoTerminalName(master->get());
    if (!name) return std::unexpected(name.error());
    terminal = open(*name, O_RDWR | O_NOCTTY);
  }
  if (!terminal) return std::unexpected(terminal.error());
  if (auto sized = setWindowSize(terminal->get(), size); !sized) return std::unexpected(sized.error());
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  const unsigned limit = openMax > 0 && openMax < (1 << 20) ? static_cast<unsigned>(openMax) : (1U << 20);
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(lastError("fork"));
  if (child == 0) {
    becomeTerminalChild(terminal->release(), keptDescriptor, limit);
    (void)master->release();
    return ForkedTerminal{0, UniqueFd()};
  }
  return ForkedTerminal{child, std::move(*master)};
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
