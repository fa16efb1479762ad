// The golden wire texts of the git branch, history, large-file, commit search and tag payloads: each
// canonical text reads and writes back byte for byte, each lenient text reads as its canonical twin, and each
// refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/GitHistoryContracts.h"
#include "contracts/GitStorageAndSearchContracts.h"
#include "contracts/GitTagContracts.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(git, GitBranchDTO)
QV_GOLDEN(git, GitBranchesDTO)
QV_GOLDEN(git, GitBranchesRequest)
QV_GOLDEN(git, GitCheckoutRequest)
QV_GOLDEN(git, GitCommitDTO)
QV_GOLDEN(git, GitCommitDetailsDTO)
QV_GOLDEN(git, GitCommitDetailsRequest)
QV_GOLDEN(git, GitCommitMatchDTO)
QV_GOLDEN(git, GitCommitRefDTO)
QV_GOLDEN(git, GitCommitSearchDTO)
QV_GOLDEN(git, GitCommitSearchRequest)
QV_GOLDEN(git, GitCreateBranchRequest)
QV_GOLDEN(git, GitHistoryPageDTO)
QV_GOLDEN(git, GitHistoryRequest)
QV_GOLDEN(git, GitLFSDTO)
QV_GOLDEN(git, GitLFSObjectDTO)
QV_GOLDEN(git, GitLFSRequest)
QV_GOLDEN(git, GitRemoteTagDTO)
QV_GOLDEN(git, GitRemoteTagsDTO)
QV_GOLDEN(git, GitRemoteTagsRequest)
QV_GOLDEN(git, GitSignatureDTO)
QV_GOLDEN(git, GitTagCommitDTO)
QV_GOLDEN(git, GitTagDTO)
QV_GOLDEN(git, GitTagsDTO)
QV_GOLDEN(git, GitTagsRequest)

}  // namespace
}  // namespace qv::contracts
