// GitLab's status words of pipelines and jobs, mapped onto the provider-neutral status, and the actions a
// job offers.
#pragma once

#include <optional>
#include <string_view>

#include "core/Enum.h"
#include "domain/CIRun.h"
#include "domain/CIStatus.h"

namespace qv::cicd::gitlab {

// "created" … "manual" as GitLab writes them; anything else, or no word, is attention.
domain::CIStatus gitLabCIStatus(std::optional<std::string_view> status);
// play for a manual job (in any case), cancel while queued or running, nothing when skipped, else retry.
qv::EnumSet<domain::CIJobAction> gitLabJobActions(std::optional<std::string_view> status,
                                                  domain::CIStatus mapped);

}  // namespace qv::cicd::gitlab
