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

}  // namespace qv::contracts::testing
