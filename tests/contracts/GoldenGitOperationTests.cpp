// The golden wire texts of the git remote, sync, conflict, rebase, stash and revision payloads: each
// canonical text reads and writes back byte for byte, each lenient text reads as its canonical twin, and each
// refused text fails at its expected JSON path; typed samples, every optional member present, write and read
// back equal.
#include <gtest/gtest.h>

#include "GitSamples.h"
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

using testing::expectRoundTrip;
using testing::sampleTime;

using testing::git_samples::change;
using testing::git_samples::path;
using testing::git_samples::repository;
using testing::git_samples::status;
using testing::git_samples::workspace;
const GitRemoteDTO remote{"origin", "git@alias:team/app.git", "git@alias:team/push.git", "host.example.com"};
const GitStashEntryDTO stashEntry{1, "c0ffee", "WIP", "main", sampleTime(4)};
const GitTreeEntryDTO treeEntry{"main.c", path, GitTreeEntryKindDTO::symlink, 12, "beef"};

TEST(GitRoundTrips, RemoteConflictStashAndRevisionPayloads) {
  expectRoundTrip(GitRemotesRequest{workspace, repository});
  expectRoundTrip(remote);
  expectRoundTrip(GitRemotesDTO{workspace, {remote}});
  expectRoundTrip(GitSyncRequest{workspace, repository, GitSyncRequest::Kind::pull, "origin", true,
                                 GitPullStrategyDTO::merge, "t"});
  expectRoundTrip(GitSyncProgressDTO{GitSyncProgressDTO::Phase::updatingReferences, 1, 2, status});
  expectRoundTrip(GitConflictRequest{workspace, repository, "src/main.c"});
  expectRoundTrip(GitConflictDTO{workspace, path, "base", "ours", "theirs", "merged", false});
  expectRoundTrip(
      GitResolveRequest{workspace, repository, "a", "text", GitResolveRequest::Side::remove, "t"});
  expectRoundTrip(GitRebaseRequest{workspace, repository, GitRebaseRequest::Action::proceed, "main", "t"});
  expectRoundTrip(
      GitCommitActionRequest{workspace, repository, "HEAD~1", GitCommitActionRequest::Action::revert, "t"});
  expectRoundTrip(GitStashRequest{workspace, repository, GitStashRequest::Action::pop, 2, "m", "t"});
  expectRoundTrip(stashEntry);
  expectRoundTrip(GitStashResponse{workspace, {stashEntry}, status});
  expectRoundTrip(GitTreeRequest{workspace, repository, "src", "HEAD"});
  expectRoundTrip(GitTreeDTO{"HEAD", {treeEntry}});
  expectRoundTrip(treeEntry);
  expectRoundTrip(GitRevisionChangesRequest{workspace, repository, "feature", "main"});
  expectRoundTrip(GitRevisionChangesDTO{"feature", "main", {change}});
  expectRoundTrip(GitFileAtRevisionRequest{workspace, repository, "src/main.c", "HEAD"});
  expectRoundTrip(GitFileAtRevisionDTO{path, "HEAD", "text", false, false, 4});
}

}  // namespace
}  // namespace qv::contracts
