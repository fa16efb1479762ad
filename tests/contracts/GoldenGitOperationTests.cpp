// The golden wire texts of the git remote, sync, conflict, rebase, stash and revision payloads: each
// canonical text reads and writes back byte for byte, each lenient text reads as its canonical twin, and each
// refused text fails at its expected JSON path.
#include <gtest/gtest.h>

#include "GoldenRegistration.h"
#include "contracts/GitConflictContracts.h"
#include "contracts/GitRemoteContracts.h"
#include "contracts/GitRevisionContracts.h"

namespace qv::contracts {
namespace {

QV_GOLDEN(git, GitCommitActionRequest)
QV_GOLDEN(git, GitConflictDTO)
QV_GOLDEN(git, GitConflictRequest)
QV_GOLDEN(git, GitFileAtRevisionDTO)
QV_GOLDEN(git, GitFileAtRevisionRequest)
QV_GOLDEN(git, GitRebaseRequest)
QV_GOLDEN(git, GitRemoteDTO)
QV_GOLDEN(git, GitRemotesDTO)
QV_GOLDEN(git, GitRemotesRequest)
QV_GOLDEN(git, GitResolveRequest)
QV_GOLDEN(git, GitRevisionChangesDTO)
QV_GOLDEN(git, GitRevisionChangesRequest)
QV_GOLDEN(git, GitStashEntryDTO)
QV_GOLDEN(git, GitStashRequest)
QV_GOLDEN(git, GitStashResponse)
QV_GOLDEN(git, GitSyncProgressDTO)
QV_GOLDEN(git, GitSyncRequest)
QV_GOLDEN(git, GitTreeDTO)
QV_GOLDEN(git, GitTreeEntryDTO)
QV_GOLDEN(git, GitTreeRequest)

}  // namespace
}  // namespace qv::contracts
