// Pseudo-terminal calls: the master side, its other side's name, and the window size it reports.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <string>

#include "platform/posix/SystemError.h"
#include "platform/posix/UniqueFd.h"

namespace qv::platform::posix {

using WindowSize = struct ::winsize;

// A new pseudo-terminal master, read-write, close-on-exec, and never the agent's controlling terminal.
Result<UniqueFd> openPseudoTerminalMaster();
// fork() with a new pseudo-terminal as the child's controlling terminal and standard descriptors. Both
// sides are opened close-on-exec, so a child that another thread forks at the same moment inherits
// neither; the child closes every descriptor above 2 but `keptDescriptor` (-1: none), so it passes on
// nothing of this process either. In the parent: the child's id and the master. In the child: id 0 and
// no master; from there until exec only async-signal-safe calls are allowed.
struct ForkedTerminal {
  pid_t child = -1;
  UniqueFd master;
};
Result<ForkedTerminal> forkWithPseudoTerminal(const WindowSize& size, int keptDescriptor = -1);
// Grants the caller the other side and unlocks it, so that it can be opened.
Result<void> grantAndUnlockPseudoTerminal(int master);
// The path of the master's other side, such as "/dev/pts/7".
Result<std::string> pseudoTerminalName(int master);

// Sets the size the terminal reports; the foreground process group gets SIGWINCH when it changes.
Result<void> setWindowSize(int terminal, const WindowSize& size);
Result<WindowSize> windowSize(int terminal);

using TerminalAttributes = struct ::termios;
Result<TerminalAttributes> terminalAttributes(int terminal);
// The terminal's foreground process group.
Result<pid_t> foregroundProcessGroup(int terminal);

}  // namespace qv::platform::posix
