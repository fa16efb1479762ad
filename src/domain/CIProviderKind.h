// The CI/CD providers the agent can watch.
#pragma once

#include "core/Enum.h"

namespace qv::domain {

QV_ENUM(CIProviderKind, githubActions, gitlabCI, jenkins, teamCity)

}  // namespace qv::domain
