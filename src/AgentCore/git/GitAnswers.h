// The git layer's parsed results as the answers devices receive: workspace components instead of git's
// paths, wire enumerations, and nothing that lies outside the workspace.
#pragma once

#include <vector>

#include "AgentCore/git/RepositoryScope.h"
#include "contracts/GitDiffContracts.h"
#include "contracts/GitHistoryContracts.h"
#include "contracts/GitRepositoryContracts.h"
#include "git/DiffParser.h"
#include "git/HistoryReader.h"
#include "git/StatusReader.h"

namespace qv::agent {

contracts::GitStatusDTO makeStatusDTO(const git::VersionedSnapshot& snapshot, const RepositoryScope& scope);
// Changes outside the workspace are dropped; a rename or copy from outside keeps no origin.
std::vector<contracts::GitFileChangeDTO> makeFileChanges(const std::vector<git::ParsedChange>& changes,
                                                         const RepositoryScope& scope);
// The path components are the requested path's, not recomputed from git's output.
contracts::GitDiffDTO makeDiffDTO(const git::ParsedDiff& diff, const domain::WorkspacePath& path,
                                  const RepositoryScope& scope);
contracts::GitCommitDTO makeCommitDTO(git::ParsedCommit commit);

}  // namespace qv::agent
