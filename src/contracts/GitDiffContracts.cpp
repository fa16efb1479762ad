// Hunk identities and line kinds of the git diff payloads.
#include "contracts/GitDiffContracts.h"

#include "core/Coder.h"

namespace qv::contracts {

std::string GitHunkDTO::id() const {
  return std::to_string(oldStart) + "-" + std::to_string(newStart);
}

static_assert(qvEnumRawValues(GitDiffLineDTO::Kind{}) == qvEnumRawValues(domain::DiffLineKind{}));

GitDiffLineDTO::Kind toDTO(domain::DiffLineKind kind) {
  return static_cast<GitDiffLineDTO::Kind>(kind);
}
domain::DiffLineKind toDomain(GitDiffLineDTO::Kind kind) {
  return static_cast<domain::DiffLineKind>(kind);
}

}  // namespace qv::contracts

QV_CODED_HERE(qv::contracts, GitDiffRequest, GitDiffLineDTO, GitHunkDTO, GitDiffDTO, GitStageRequest,
    GitStageLinesRequest, GitDiscardEntryDTO, GitDiscardRequest, GitCommitRequest, GitOperationResponse)
