// The choice of the desktop shell made in the agent's executable, which does not link the toolkit:
// whether the display can be opened, and the shell's module loaded from beside the executable.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "Velmoran/app/ApplicationEntry.h"

// The module's one entry: runs the agent with the tray icon and its windows until it is stopped, and
// gives the process's exit status. `argc` and `argv` go to Qt, which keeps them for the whole run.
extern "C" int quorvantel_run_desktop(const qv::app::LaunchOptions* options, int* argc, char** argv);

namespace qv::app {

// Whether the shell can open its display: a named Qt platform is trusted, else the X11 display must
// accept a connection. Qt ends the process when it cannot open its display; the program then runs
// headless instead.
bool displayReachable(const platform::EnvironmentReading& environment = platform::processEnvironment);

// The desktop shell is a module of its own, loaded only when a display is used, so that a headless
// agent never maps the toolkit and its libraries. Its code binds to the executable's, so there is one
// agent model and one set of globals.
struct DesktopShellModule {
  static constexpr std::string_view fileName = "quorvantel-desktop-shell.so";
  static constexpr const char* entryName = "quorvantel_run_desktop";
  using Entry = decltype(quorvantel_run_desktop);

  // The module's path in the folder of the agent's executable.
  static std::string besideExecutable(const std::string& agentExecutable);
  // Loads the module beside the executable, by absolute path only, and finds its entry; the reason it
  // cannot when it is missing, writable by other users, or does not load.
  static std::expected<Entry*, std::string> load(const std::string& agentExecutable);
};

}  // namespace qv::app
