// What a managed process's launch runs: its folder and executable checked before anything starts, so a
// failed launch keeps its own reason, and, where the user's service manager runs, the child placed in a
// transient scope of its own, so that the end of the agent's unit does not end it.
#pragma once

#include <expected>
#include <string_view>

#include "ChildProcess/ChildProcessPlan.h"

namespace qv::processes {

// The program that places a child in a transient scope; the child becomes that program's process.
inline constexpr std::string_view transientScopeTool = "/usr/bin/systemd-run";

// A name without "/" is looked up in `searchPath` (the agent's PATH), a relative path in the plan's
// folder. A missing folder, a missing executable and one that cannot be run (a folder, no execute
// permission) are refused with their reasons. With `inTransientScope` the plan runs the scope tool with
// the resolved executable behind it; otherwise it is the plan as given.
std::expected<childprocess::ChildProcessPlan, domain::LaunchFailureReason> managedLaunchPlan(
    childprocess::ChildProcessPlan plan, bool inTransientScope, std::string_view searchPath);

// Whether the user's service manager answers (its private socket is there) and the scope tool can run.
bool userServiceManagerRuns();

}  // namespace qv::processes
