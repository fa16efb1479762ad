// The agent with the desktop shell: Qt on the main thread, the agent's loop on threads of its own.
#pragma once

#include "Velmoran/app/ApplicationEntry.h"

namespace qv::app {

// Runs the agent with the tray icon and its windows until it is stopped (from the menu, or by SIGTERM or
// SIGINT, both through the stop sequence); gives the process's exit status. `argc` and `argv` go to Qt.
// The shell's module runs it through its entry, quorvantel_run_desktop.
int runDesktop(const LaunchOptions& options, int& argc, char** argv);

}  // namespace qv::app
