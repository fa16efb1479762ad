// The process that starts the installed agent once the running one has ended.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::agent::RelaunchHelper {

// Forks a helper that leads a session of its own with its standard streams on /dev/null, waits on
// this process's pidfd until the process has ended, then replaces itself with `executable` run with
// `arguments` (the first being the program name) in this process's environment. Never waited for.
std::expected<void, std::string> start(const std::filesystem::path& executable,
                                       const std::vector<std::string>& arguments);

// This process's arguments from /proc/self/cmdline, the program name first; empty when unreadable.
std::vector<std::string> runningArguments();

}  // namespace qv::agent::RelaunchHelper
