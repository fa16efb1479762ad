// The program: the session holder when asked for, else the agent with the desktop shell (a module loaded
// only then) or headless.
#include <csignal>
#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include "TerminalService/holder/SessionHolder.h"
#include "platform/system/ProcessMemory.h"
#include "Velmoran/app/ApplicationEntry.h"
#include "Velmoran/app/SessionHolderSteps.h"
#include "Velmoran/shell/loader/DesktopShellModule.h"

namespace {

// The shell's module is the one beside the executable this process started from.
std::expected<qv::app::DesktopShellModule::Entry*, std::string> loadDesktopShell() {
  const auto executable = qv::app::SessionHolderStep::executableAtStart();
  if (!executable) return std::unexpected("the program's own path is unknown");
  return qv::app::DesktopShellModule::load(*executable);
}

}  // namespace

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
    if (!qv::app::displayReachable()) {
      std::fprintf(stderr, "the display cannot be reached: running without the desktop shell\n");
    } else if (auto desktop = loadDesktopShell()) {
      return (*desktop)(&options, &argc, argv);
    } else {
      std::fprintf(stderr, "the desktop shell cannot be loaded (%s): running without the desktop shell\n", desktop.error().c_str());
    }
  }
  return qv::app::runHeadless(options);
}
