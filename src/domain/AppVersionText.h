// The agent's version text, "2.4 (311)", from the version and build the build system recorded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/AppInfo.h"

namespace qv::domain::AppVersionText {

// The version and build of the given application description, composed.
std::string text(const qv::AppInfo& app);

// "version (build)", or whichever of the two is non-empty after trimming spaces and tabs.
std::string compose(std::optional<std::string_view> version, std::optional<std::string_view> build);

}  // namespace qv::domain::AppVersionText
