// Which shared folder holds a folder on this computer, and where inside it: the deepest available
// workspace root that holds the canonical path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/Identifiers.h"

namespace qv::agent {

class WorkspaceRegistry;

struct WorkspaceFolder {
  domain::WorkspaceID workspace;
  // Relative to the root with "/" separators; empty for the root itself.
  std::string folder;

  friend bool operator==(const WorkspaceFolder&, const WorkspaceFolder&) = default;
};

class WorkspaceFolderLocator {
 public:
  explicit WorkspaceFolderLocator(std::shared_ptr<WorkspaceRegistry> registry) : registry_(std::move(registry)) {}

  // Blocking (real-path calls); none when no available workspace holds the path.
  std::optional<WorkspaceFolder> folder(std::string_view path) const;

  // Candidates in list order; the longest holding root wins, the first among equals.
  static std::optional<WorkspaceFolder> bestMatch(std::string_view path,
                                                  const std::vector<std::pair<domain::WorkspaceID, std::string>>& roots);

 private:
  std::shared_ptr<WorkspaceRegistry> registry_;
};

}  // namespace qv::agent
