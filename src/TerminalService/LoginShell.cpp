// The owner's login shell as a session starts it, in the sandbox when one is asked for. Apart from the
// spawn, so that the session holder, which only spawns what the agent configured, does not link the
// sandbox rules and the text library they compare paths with.
#include "TerminalService/ShellLaunch.h"

#include <pwd.h>
#include <unistd.h>

#include "ChildProcess/ChildProcessPlan.h"
#include "domain/CommandMarker.h"

namespace qv::terminal {

std::string loginShellPath() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] != '\0') {
    return found->pw_shell;
  }
  return "/bin/sh";
}

PTYConfiguration PTYConfiguration::loginShell(std::string directory, domain::TerminalSize size,
                                              std::map<std::string, std::string> environment,
                                              std::int64_t scrollbackBytes, const SandboxProfile& sandbox,
                                              const SandboxProfile::HostFolders& host, std::string_view sandboxTool) {
  const std::string shell = loginShellPath();
  PTYConfiguration configuration;
  environment = childprocess::InheritedEnvironment::filtered(std::move(environment));
  environment["TERM"] = "xterm-256color";
  environment["TERM_PROGRAM"] = "Quorvantel";
  environment.erase("COLUMNS");
  environment.erase("LINES");
  configuration.environment = std::move(environment);
  if (!sandbox.isUnrestricted()) {
    configuration.executable = std::string(sandboxTool);
    configuration.arguments = sandbox.launch(shell, host, sandboxTool);
    configuration.isSandboxed = true;
  } else {
    configuration.executable = shell;
    configuration.arguments = {"-" + std::filesystem::path(shell).filename().string()};
  }
  configuration.workingDirectory = std::move(directory);
  configuration.size = size;
  configuration.scrollbackBytes = scrollbackBytes;
  configuration.shellFamily = domain::shellFamily(shell);
  return configuration;
}

}  // namespace qv::terminal
