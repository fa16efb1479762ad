// The bridge between the two path worlds of a git request: the workspace's components that devices speak
// and the repository-relative texts that git speaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AgentCore/workspaces/PathGuard.h"
#include "domain/Identifiers.h"
#include "domain/WorkspacePath.h"
#include "git/GitRepository.h"

namespace qv::agent {

struct RepositoryScope {
  domain::WorkspaceID workspace;
  PathGuard::Root root;
  git::GitRepository repository;
  // The workspace root's components below the repository's top folder.
  std::vector<std::string> prefix;
  // The repository's top folder's components below the workspace root.
  std::vector<std::string> nesting;

  // A path git printed, as workspace components; none when it lies outside the workspace.
  std::optional<std::vector<std::string>> workspaceComponents(std::string_view repositoryPath) const;
  // A workspace path's components below the repository's top folder; none when it is not inside it.
  std::optional<std::vector<std::string>> relativeComponents(const domain::WorkspacePath& path) const;
  // The workspace paths of those git paths that lie inside the workspace, in order; none without a scope.
  static std::vector<domain::WorkspacePath> workspacePaths(const std::vector<std::string>& repositoryPaths,
                                                           const RepositoryScope* scope);

  friend bool operator==(const RepositoryScope&, const RepositoryScope&) = default;
};

// Components joined with "/"; none give the empty text.
std::string joinedComponents(const std::vector<std::string>& components);

}  // namespace qv::agent
