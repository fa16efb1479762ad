// The agent with the desktop shell: Qt on the main thread, the agent's loop on threads of its own.
#pragma once

#include "Velmoran/app/ApplicationEntry.h"

namespace qv::app {

// Whether the shell can open its display: a named Qt platform is trusted, else the X11 display must
// accept a connection. Qt ends the process when it cannot open its display; the program then runs
// headless instead.
bool displayReachable(const platform::EnvironmentReading& environment = platform::processEnvironment);

// Runs the agent with the tray icon and its windows until it is stopped (from the menu, or by SIGTERM or
// SIGINT, both through the stop sequence); gives the process's exit status. `argc` and `argv` go to Qt.
int runDesktop(const LaunchOptions& options, int& argc, char** argv);

}  // namespace qv::app
