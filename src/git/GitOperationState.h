// The multi-step git operation in progress, and why a remote refused a push.
#pragma once

#include "core/Enum.h"

namespace qv::git {

QV_ENUM(GitOperationState, clean, merging, rebasing, cherryPicking, reverting, bisecting)

QV_ENUM(RemoteRejectionCode, nonFastForward, protectedBranch, hookDeclined, unknown)

}  // namespace qv::git
