// How a terminal session's shell starts: the configuration of an interactive login shell (under the
// sandbox when the workspace has read-only parts) and the spawn onto a new pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TerminalService/SandboxProfile.h"
#include "domain/ResourceTerminal.h"
#include "platform/posix/UniqueFd.h"

namespace qv::terminal {

struct PTYConfiguration {
  std::string executable;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::string workingDirectory;
  domain::TerminalSize size;
  std::int64_t scrollbackBytes = 0;
  std::int64_t readBufferBytes = 65536;
  std::int64_t outputQueueDepth = 16;
  std::optional<std::int64_t> scrollbackMemoryBytes;
  std::optional<std::filesystem::path> spillDirectory;
  std::optional<std::string> linkToken;
  bool isSandboxed = false;
  domain::ShellFamily shellFamily = domain::ShellFamily::unknown;

  // An interactive login shell in `directory`. With a read-only rule the shell runs under the sandbox
  // tool; when that tool cannot run here, spawning refuses (a read-only workspace never gets an
  // unprotected shell).
  static PTYConfiguration loginShell(std::string directory, domain::TerminalSize size,
                                     std::map<std::string, std::string> environment, std::int64_t scrollbackBytes,
                                     const SandboxProfile& sandbox, const SandboxProfile::HostFolders& host = {},
                                     std::string_view sandboxTool = SandboxProfile::executable);
};

// The user's login shell from the user database; "/bin/sh" when none is recorded.
std::string loginShellPath();

struct SpawnedShell {
  // The master.
  platform::posix::UniqueFd descriptor;
  pid_t processID = 0;
  // The shell itself: the sandbox tool stays the shell's parent, so it differs from processID there.
  pid_t shellProcessID = 0;
};

// Forks the configured program onto a new pseudo-terminal. Everything the child needs is prepared
// before the fork. The master comes back non-blocking and close-on-exec.
std::expected<SpawnedShell, domain::TerminalError> spawnShell(const PTYConfiguration& configuration);

}  // namespace qv::terminal
