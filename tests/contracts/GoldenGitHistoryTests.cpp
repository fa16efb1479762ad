// The golden wire texts of the git branch, history, large-file, commit search and tag payloads: each
// canonical text reads and writes back byte for byte, each lenient text reads as its canonical twin, and each
// refused text fails at its expected JSON path; typed samples, every optional member present, write and read
// back equal.
#include <gtest/gtest.h>

#include "GitSamples.h"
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

using testing::expectRoundTrip;
using testing::sampleTime;

using testing::git_samples::change;
using testing::git_samples::repository;
using testing::git_samples::workspace;
const auto& author = testing::gitAuthor();
const auto& commit = testing::gitCommit();
const GitLFSObjectDTO largeFile{{"assets", "video.mov"}, 1024, "oid", true};
const GitTagCommitDTO tagCommit{"c0ffee", "Summary", author, sampleTime(3)};
const GitTagDTO tag{"v1", true, "beef", "Release", true, author, true, tagCommit};

TEST(GitRoundTrips, BranchHistorySearchAndTagPayloads) {
  expectRoundTrip(GitBranchesRequest{workspace, repository});
  expectRoundTrip(GitBranchDTO{"main", false, true, "origin/main", 1, 2});
  expectRoundTrip(GitBranchesDTO{workspace, {GitBranchDTO{"x", true, false, std::nullopt, std::nullopt, 4}}});
  expectRoundTrip(GitCheckoutRequest{workspace, repository, "main", GitCheckoutStrategyDTO::discard, "t"});
  expectRoundTrip(GitCreateBranchRequest{workspace, repository, "topic", "v1", "t"});
  expectRoundTrip(
      GitHistoryRequest{workspace, repository, 20, "40", "ada", "src/main.c", "fix", "develop", true});
  expectRoundTrip(author);
  expectRoundTrip(GitCommitRefDTO{GitCommitRefDTO::Kind::head, "HEAD"});
  expectRoundTrip(commit);
  expectRoundTrip(GitHistoryPageDTO{workspace, {commit}, "20"});
  expectRoundTrip(GitLFSRequest{workspace, repository});
  expectRoundTrip(largeFile);
  expectRoundTrip(GitLFSDTO{workspace, "3.3.0", {"*.mov"}, {largeFile}, 2, 2048, 1024});
  expectRoundTrip(
      GitCommitSearchRequest{workspace, repository, "fix", GitCommitSearchScopeDTO::allBranches, 5});
  expectRoundTrip(GitCommitMatchDTO{commit, std::vector<std::string>{"main"}});
  expectRoundTrip(GitCommitSearchDTO{workspace, " fix ", {GitCommitMatchDTO{commit, std::nullopt}}});
  expectRoundTrip(GitCommitDetailsRequest{workspace, repository, "HEAD"});
  expectRoundTrip(GitCommitDetailsDTO{workspace, commit, {change}});
  expectRoundTrip(GitTagsRequest{workspace, repository, "v", 10, "10"});
  expectRoundTrip(tagCommit);
  expectRoundTrip(tag);
  expectRoundTrip(GitTagsDTO{workspace, {tag}, "1", 2});
  expectRoundTrip(GitRemoteTagsRequest{workspace, repository, "upstream"});
  expectRoundTrip(GitRemoteTagDTO{"v2", "beef"});
  expectRoundTrip(GitRemoteTagsDTO{workspace, "origin", {GitRemoteTagDTO{"v2", "beef"}}, {"wip"}, 3});
}

}  // namespace
}  // namespace qv::contracts
