// The names of git's own files. Git runs what lies in a ".git" folder (hooks, configuration, filter
// drivers), so nothing a device sends may land there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::files {

// ".git" in any letter case: a volume that ignores case reaches one folder through every spelling.
bool isGitControlName(std::string_view name);
bool holdsGitControlName(const std::vector<std::string>& components);

}  // namespace qv::files
