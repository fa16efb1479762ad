// Typed samples of the git payloads shared by the golden units' round trips; every optional member present.
#pragma once

#include "contracts/GitHistoryContracts.h"
#include "contracts/GitRepositoryContracts.h"

namespace qv::contracts::testing {

const qv::Uuid& gitWorkspace();
// The repository members of a request that addresses services/api.
const std::optional<std::vector<std::string>>& gitRepository();
const std::vector<std::string>& gitPath();
const GitFileChangeDTO& gitChange();
const GitStatusDTO& gitStatus();
const GitSignatureDTO& gitAuthor();
const GitCommitDTO& gitCommit();

// The samples under the short names the golden units' round trips use.
namespace git_samples {
inline const qv::Uuid& workspace = gitWorkspace();
inline const auto& repository = gitRepository();
inline const auto& path = gitPath();
inline const auto& change = gitChange();
inline const auto& status = gitStatus();
}  // namespace git_samples

}  // namespace qv::contracts::testing
