// GitHub's status and conclusion words of runs, jobs, steps and checks, mapped onto the provider-neutral
// status and shown as the provider's own wording.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/CIStatus.h"

namespace qv::cicd::github {

// A deciding status word first ("queued", "in_progress", ...), else the conclusion; attention for the rest.
domain::CIStatus gitHubCIStatus(std::optional<std::string_view> status,
                                std::optional<std::string_view> conclusion);
// "completed · success", either word alone, or "unknown".
std::string gitHubStatusText(std::optional<std::string_view> status,
                             std::optional<std::string_view> conclusion);

}  // namespace qv::cicd::github
