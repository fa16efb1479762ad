// The golden wire texts of the git status, diff, staging and commit payloads: each canonical text reads and
// writes back byte for byte, each lenient text reads as its canonical twin, and each refused text fails at
// its expected JSON path; typed samples, every optional member present, write and read back equal.
#include <gtest/gtest.h>

#include "GitSamples.h"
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

using testing::expectRoundTrip;

using testing::git_samples::change;
using testing::git_samples::path;
using testing::git_samples::repository;
using testing::git_samples::status;
using testing::git_samples::workspace;
const GitChangeDTO renamed = change.change;
const GitSubmoduleDTO submodule{{"vendor", "lib"}, "lib",    "https://example.com/lib.git",
                                "c0ffee",          "v2.0.1", GitSubmoduleStateDTO::conflicted};
const GitDiffLineDTO line{GitDiffLineDTO::Kind::context, 3, 4, "int a;", true};
const GitHunkDTO hunk{3, 2, 4, 5, "int main(void)", {line}};

TEST(GitRoundTrips, RepositoryAndStatusPayloads) {
  expectRoundTrip(RepositoryRefDTO{workspace, {"api"}});
  expectRoundTrip(
      RepositoryDTO{RepositoryRefDTO{workspace, {}}, "web", "Projects", "main", {"packages", "web"}});
  expectRoundTrip(ListRepositoriesRequest{});
  expectRoundTrip(
      ListRepositoriesResponse{{RepositoryDTO{RepositoryRefDTO{workspace, {"a"}}, "a", "W", "b", {}}}});
  expectRoundTrip(GitStatusRequest{workspace, repository, true});
  expectRoundTrip(GitSubmodulesRequest{workspace, repository});
  expectRoundTrip(status);
  expectRoundTrip(GitUpstreamDTO{"origin/main", 0, 9});
  expectRoundTrip(change);
  expectRoundTrip(renamed);
  expectRoundTrip(GitUntrackedDTO{{"build"}, false});
  expectRoundTrip(submodule);
  expectRoundTrip(GitSubmodulesDTO{workspace, {submodule}});
}
TEST(GitRoundTrips, DiffStagingAndCommitPayloads) {
  expectRoundTrip(GitDiffRequest{workspace, repository, "src/main.c", true, "feature", "main"});
  expectRoundTrip(
      GitDiffDTO{workspace, path, {hunk}, false, true, std::vector<std::string>{"old.c"}, "f00d"});
  expectRoundTrip(hunk);
  expectRoundTrip(line);
  expectRoundTrip(GitStageRequest{workspace, repository, {"a", "b"}, true, "t"});
  expectRoundTrip(GitStageLinesRequest{workspace, repository, "a", false, "f00d", {1, 1}, {-2}, "t"});
  expectRoundTrip(GitDiscardEntryDTO{"a", GitDiscardScopeDTO::stagedAndUnstaged});
  expectRoundTrip(GitDiscardRequest{
      workspace, repository, {GitDiscardEntryDTO{"a", GitDiscardScopeDTO::untracked}}, "t"});
  expectRoundTrip(GitCommitRequest{workspace, repository, "Message\n\nBody", "t"});
  expectRoundTrip(GitOperationResponse{"c0ffee", status});
}

}  // namespace
}  // namespace qv::contracts
