// The golden wire texts of the git status, diff, staging and commit payloads: each canonical text reads and
// writes back byte for byte, each lenient text reads as its canonical twin, and each refused text fails at
// its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/GitDiffContracts.h"
#include "contracts/GitRepositoryContracts.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(git, GitChangeDTO)
QV_GOLDEN(git, GitCommitRequest)
QV_GOLDEN(git, GitDiffDTO)
QV_GOLDEN(git, GitDiffLineDTO)
QV_GOLDEN(git, GitDiffRequest)
QV_GOLDEN(git, GitDiscardEntryDTO)
QV_GOLDEN(git, GitDiscardRequest)
QV_GOLDEN(git, GitFileChangeDTO)
QV_GOLDEN(git, GitHunkDTO)
QV_GOLDEN(git, GitOperationResponse)
QV_GOLDEN(git, GitStageLinesRequest)
QV_GOLDEN(git, GitStageRequest)
QV_GOLDEN(git, GitStatusDTO)
QV_GOLDEN(git, GitStatusRequest)
QV_GOLDEN(git, GitSubmoduleDTO)
QV_GOLDEN(git, GitSubmodulesDTO)
QV_GOLDEN(git, GitSubmodulesRequest)
QV_GOLDEN(git, GitUntrackedDTO)
QV_GOLDEN(git, GitUpstreamDTO)
QV_GOLDEN(git, ListRepositoriesRequest)
QV_GOLDEN(git, ListRepositoriesResponse)
QV_GOLDEN(git, RepositoryDTO)
QV_GOLDEN(git, RepositoryRefDTO)

}  // namespace
}  // namespace qv::contracts
