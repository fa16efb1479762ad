// The program's entry: the choice between the session holder and the agent, and between the desktop
// shell and the headless front end, and the agent's main loop with its termination signals.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/datafolder/DataFolder.h"

namespace qv::app {

// The socket path behind the first "--session-holder" (exact match; the program path counts too);
// none when the flag is absent or is the last argument.
std::optional<std::string> sessionHolderSocket(std::span<const std::string> arguments);

struct LaunchOptions {
  // "--headless": no desktop shell even with a display.
  bool headless = false;
  // "--pair": make a pairing invitation as soon as the agent is ready.
  bool pair = false;
  // "--deployment FILE": the contours' deployment values from this file instead of the built-in ones.
  std::optional<std::string> deploymentFile;
  // Every argument of this launch, the program first: an updated agent is started with them.
  std::vector<std::string> arguments;
};
LaunchOptions launchOptions(std::span<const std::string> arguments);

// A display is there when a Qt platform is named, or an X11 or Wayland display is.
bool hasDisplay(const platform::EnvironmentReading& environment = platform::processEnvironment);

// Installs the launch's deployment file, if it names one, before anything reads a deployment value;
// false (with the reason on standard error) when the file cannot be read.
bool installDeployment(const LaunchOptions& options);

// Runs the agent with the headless front end until it is stopped; gives the process's exit status.
int runHeadless(const LaunchOptions& options);

}  // namespace qv::app
