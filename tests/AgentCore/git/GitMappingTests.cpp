// The pure translations of the git service: paths between the workspace and the repository, git failures
// to service failures to wire failures, and parsed status to its answer.
#include <gtest/gtest.h>

#include "AgentCore/git/GitAnswers.h"
#include "AgentCore/git/GitFailureMapping.h"
#include "AgentCore/git/RepositoryScope.h"

namespace qv::agent {
namespace {

using Components = std::vector<std::string>;
namespace F = git::GitFailureCase;

RepositoryScope scopeWith(Components prefix, Components nesting) {
  RepositoryScope scope;
  scope.workspace = domain::WorkspaceID{qv::Uuid::random()};
  scope.prefix = std::move(prefix);
  scope.nesting = std::move(nesting);
  return scope;
}

TEST(RepositoryScopeTest, GitPathsBecomeWorkspaceComponentsOnlyInsideTheWorkspace) {
  struct Case {
    Components prefix, nesting;
    std::string gitPath;
    std::optional<Components> expected;
  };
  const Case cases[] = {
      {{}, {"libs", "core"}, "src/a.c", Components{"libs", "core", "src", "a.c"}},
      {{"app"}, {}, "app/x.txt", Components{"x.txt"}},
      {{"app"}, {}, "other/x", std::nullopt},
      {{"app"}, {}, "application/x", std::nullopt},
      {{"app"}, {}, "App/x", std::nullopt},
      {{}, {}, "a//b/", Components{"a", "b"}},
      {{"app"}, {}, "app", Components{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scopeWith(c.prefix, c.nesting).workspaceComponents(c.gitPath), c.expected) << c.gitPath;
  }
}

TEST(RepositoryScopeTest, WorkspacePathsBelowTheNestingAreRelativeToTheRepository) {
  auto scope = scopeWith({}, {"libs", "core"});
  EXPECT_EQ(scope.relativeComponents({scope.workspace, {"libs", "core", "src", "a.c"}}),
            (Components{"src", "a.c"}));
  EXPECT_EQ(scope.relativeComponents({scope.workspace, {"libs", "core"}}), Components{});
  EXPECT_EQ(scope.relativeComponents({scope.workspace, {"libs"}}), std::nullopt);
  EXPECT_EQ(scope.relativeComponents({scope.workspace, {"libs", "other", "a.c"}}), std::nullopt);
  EXPECT_TRUE(RepositoryScope::workspacePaths({"a"}, nullptr).empty());
}

TEST(GitFailureMappingTest, EveryServiceFailureHasItsWireCodeAndOnlyItsDetails) {
  const domain::WorkspacePath path{domain::WorkspaceID{qv::Uuid::random()}, {"d", "f.txt"}};
  struct Case {
    domain::GitServiceError error;
    std::string code;
    std::function<void(contracts::ServiceErrorDetails&)> details;  // none: no details at all
  };
  using D = contracts::ServiceErrorDetails;
  namespace E = domain::GitServiceErrorCase;
  const std::vector<Case> cases = {
      {E::notARepository{path.workspace}, "NOT_A_REPOSITORY", nullptr},
      {E::readOnlyPath{path.workspace}, "READ_ONLY_WORKSPACE", nullptr},
      {E::dirtyWorkingTree{3}, "DIRTY_WORKING_TREE", [](D& d) { d.changeCount = 3; }},
      {E::conflictsPresent{{path}}, "CONFLICTS_PRESENT",
       [](D& d) {
         d.conflictedPaths = std::vector<Components>{{"d", "f.txt"}};
       }},
      {E::operationInProgress{domain::GitOperationState::cherryPicking}, "OPERATION_IN_PROGRESS",
       [](D& d) { d.operationState = "cherryPicking"; }},
      {E::notInConflict{path}, "NOT_IN_CONFLICT",
       [](D& d) {
         d.conflictedPaths = std::vector<Components>{{"d", "f.txt"}};
       }},
      {E::fileTooLarge{1024}, "TOO_LARGE", [](D& d) { d.limit = 1024; }},
      {E::unsupportedAction{domain::GitOperationState::merging}, "UNSUPPORTED_ACTION",
       [](D& d) { d.operationState = "merging"; }},
      {E::branchExists{"topic"}, "BRANCH_EXISTS", [](D& d) { d.reference = "topic"; }},
      {E::invalidRevision{"-n5"}, "INVALID_REVISION", [](D& d) { d.reference = "-n5"; }},
      {E::pathMissingInRevision{path, "HEAD~1"}, "PATH_MISSING_IN_REVISION",
       [](D& d) {
         d.reference = "HEAD~1";
         d.missingPath = Components{"d", "f.txt"};
       }},
      {E::authenticationRequired{"origin"}, "AUTHENTICATION_REQUIRED", [](D& d) { d.remote = "origin"; }},
      {E::remoteRejected{domain::RemoteRejectionCode::protectedBranch}, "REMOTE_REJECTED",
       [](D& d) { d.rejection = "protectedBranch"; }},
      {E::stashConflict{{path}}, "STASH_CONFLICT",
       [](D& d) {
         d.conflictedPaths = std::vector<Components>{{"d", "f.txt"}};
       }},
      {E::stashNotFound{2}, "STASH_NOT_FOUND", nullptr},
      {E::commandFailed{-1}, "COMMAND_FAILED", [](D& d) { d.exitCode = -1; }},
      {E::outsideWorkspace{}, "OUTSIDE_WORKSPACE", nullptr},
      {E::emptyCommitMessage{}, "EMPTY_COMMIT_MESSAGE", nullptr},
      {E::nothingStaged{}, "NOTHING_STAGED", nullptr},
      {E::noOperationInProgress{}, "NO_OPERATION_IN_PROGRESS", nullptr},
      {E::invalidRequest{}, "INVALID_REQUEST", nullptr},
      {E::diffChanged{}, "DIFF_CHANGED", nullptr},
      {E::partialStagingUnavailable{}, "PARTIAL_STAGING_UNAVAILABLE", nullptr},
      {E::toolUnavailable{}, "GIT_UNAVAILABLE", nullptr},
  };
  ASSERT_EQ(cases.size(), std::variant_size_v<domain::GitServiceError>);
  for (const auto& c : cases) {
    std::optional<D> details;
    if (c.details) c.details(details.emplace());
    EXPECT_EQ(gitWireFailure(c.error), (ServiceFailure{c.code, "git", false, details})) << c.code;
  }
}

TEST(GitFailureMappingTest, GitFailuresBecomeServiceFailuresInWorkspaceTerms) {
  auto scope = scopeWith({"app"}, {});
  const domain::WorkspacePath inside{scope.workspace, {"x.txt"}};
  namespace E = domain::GitServiceErrorCase;
  struct Case {
    git::GitFailure failure;
    domain::GitServiceError expected;
  };
  const Case cases[] = {
      {F::timedOut{}, E::commandFailed{-1}},
      {F::cancelled{}, E::commandFailed{-1}},
      {F::malformedOutput{"x"}, E::commandFailed{-2}},
      {F::commandFailed{128}, E::commandFailed{128}},
      {F::unsupportedVersion{{2, 1, 0}, git::GitVersion::minimum}, E::toolUnavailable{}},
      {F::notARepository{}, E::notARepository{scope.workspace}},
      {F::conflictsPresent{{"other/y", "app/x.txt"}}, E::conflictsPresent{{inside}}},
      {F::conflictsPresent{{"other/y"}}, E::conflictsPresent{{}}},
      {F::notInConflict{"other/y"}, E::outsideWorkspace{}},
      {F::notInConflict{"app/x.txt"}, E::notInConflict{inside}},
      {F::pathMissingInRevision{"app/x.txt", "HEAD"}, E::pathMissingInRevision{inside, "HEAD"}},
      {F::pathMissingInRevision{"other/y", "HEAD"}, E::outsideWorkspace{}},
      {F::unknownRemote{"nope"}, E::invalidRequest{}},
      {F::invalidLineSelection{}, E::invalidRequest{}},
      {F::operationInProgress{domain::GitOperationState::rebasing},
       E::operationInProgress{domain::GitOperationState::rebasing}},
  };
  for (const auto& c : cases) EXPECT_EQ(gitServiceError(c.failure, &scope), c.expected) << c.failure.index();

  // While the scope is being resolved no workspace is known: a fresh identifier each time.
  auto first = gitServiceError(F::notARepository{}, nullptr);
  auto second = gitServiceError(F::notARepository{}, nullptr);
  ASSERT_TRUE(std::holds_alternative<E::notARepository>(first));
  EXPECT_NE(first, second);
  EXPECT_EQ(gitServiceError(F::conflictsPresent{{"app/x.txt"}}, nullptr),
            domain::GitServiceError{E::conflictsPresent{{}}});
}

TEST(GitAnswersTest, StatusKeepsOnlyWhatLiesInsideTheWorkspace) {
  auto scope = scopeWith({"app"}, {});
  git::VersionedSnapshot versioned;
  auto& status = versioned.snapshot.status;
  status.branch = "main";
  status.upstreamBranch = "origin/main";
  status.staged = {{"app/new.txt", git::ParsedChangeKindCase::renamed{"old.txt"}, false},
                   {"lib/outside.txt", git::ParsedChangeKindCase::modified{}, false},
                   {"app/copy.txt", git::ParsedChangeKindCase::copied{"app/orig.txt"}, true}};
  status.untracked = {{"app/dir", true}, {"top.txt", false}};
  status.conflicted = {"lib/c.txt", "app/c.txt"};
  versioned.version = domain::StateVersion{7, qv::timestampFromMicroseconds(1'000'000)};

  auto answer = makeStatusDTO(versioned, scope);
  EXPECT_EQ(answer.repositoryPrefix, Components{"app"});
  EXPECT_TRUE(answer.repositoryPath.empty());
  EXPECT_EQ(answer.upstream, (contracts::GitUpstreamDTO{"origin/main", 0, 0}));
  using Kind = contracts::GitChangeDTO::Kind;
  EXPECT_EQ(answer.staged, (std::vector<contracts::GitFileChangeDTO>{
                               {{"new.txt"}, {Kind::renamed, std::nullopt}, false},
                               {{"copy.txt"}, {Kind::copied, Components{"orig.txt"}}, true}}));
  EXPECT_EQ(answer.untracked, (std::vector<contracts::GitUntrackedDTO>{{{"dir"}, true}}));
  EXPECT_EQ(answer.conflicted, std::vector<Components>{{"c.txt"}});
  EXPECT_EQ(answer.stateVersion.value, 7u);

  status.upstreamBranch.reset();
  status.ahead = 2;
  EXPECT_EQ(makeStatusDTO(versioned, scope).upstream, std::nullopt);
}

}  // namespace
}  // namespace qv::agent
