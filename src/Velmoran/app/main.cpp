// The program: the session holder when asked for, else the agent with the desktop shell or headless.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "TerminalService/holder/SessionHolder.h"
#include "platform/system/ProcessMemory.h"
#include "Velmoran/app/ApplicationEntry.h"
#include "Velmoran/app/SessionHolderSteps.h"
#include "Velmoran/shell/DesktopEntry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);

  // The session holder's entry comes first, before any thread or toolkit starts: with
  // "--session-holder <socket path>" the process becomes the holder and never returns here.
  if (auto socket = qv::app::sessionHolderSocket(arguments)) qv::terminal::SessionHolder::run(*socket);

  qv::platform::keepLargeBuffersOutOfTheHeap();

  // The path the holder is started from, read before an update can replace the file.
  qv::app::SessionHolderStep::recordExecutable();

  // A closed pipe is an error value at the write, not the end of the agent. Children get the default
  // back from the process spawner.
  std::signal(SIGPIPE, SIG_IGN);

  const auto options = qv::app::launchOptions(arguments);
  if (!qv::app::installDeployment(options)) return 2;
  if (!options.headless && qv::app::hasDisplay()) {
    if (qv::app::displayReachable()) return qv::app::runDesktop(options, argc, argv);
    std::fprintf(stderr, "the display cannot be reached: running without the desktop shell\n");
  }
  return qv::app::runHeadless(options);
}
