// What the session service names a session that has no title yet, and how a failed tool start is reported.
#pragma once

#include <string>
#include <string_view>

#include "domain/AITool.h"
#include "domain/ProcessSnapshot.h"
#include "domain/TerminalError.h"

namespace qv::ai {

inline constexpr std::size_t sessionTitleLimit = 60;

// The first line of the trimmed task, cut to 60 characters with "…"; the tool's name without a task.
std::string sessionTitle(std::string_view task, const domain::AITool& tool);
// The reason a failed start is reported with. A failure that is no terminal failure is a system error
// with code 0 (`otherLaunchFailure`).
domain::LaunchFailureReason launchFailureReason(const domain::TerminalError& error);
domain::LaunchFailureReason otherLaunchFailure();

}  // namespace qv::ai
