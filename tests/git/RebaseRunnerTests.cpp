// Starting rebases and continuing, skipping and aborting stopped operations of real repositories.
#include "git/GitTesting.h"
#include "git/RebaseRunner.h"

namespace qv::git {
namespace {

class RebaseRunnerTest : public testing::GitTest {
 protected:
  RepositorySnapshot snapshot(const GitRepository& repository) { return *await(StatusReader(runner_).read(repository)); }
};

TEST_F(RebaseRunnerTest, StartStopOnConflictsContinueAndAbort) {
  auto repo = repository();
  const GitRepository handle{repo.string(), (repo / ".git").string()};
  sh(repo, "git checkout -qb topic && printf 'topic\\n' > a.txt && git commit -qam topic && git checkout -q main && "
           "printf 'main\\n' > a.txt && git commit -qam main && git checkout -q topic");
  RebaseRunner rebase(runner_);
  EXPECT_EQ(OperationAction::proceed, fromRaw<OperationAction>("continue"));
  EXPECT_EQ(await(rebase.start("", snapshot(handle), handle)).error(), GitFailure(GitFailureCase::invalidRevision{""}));
  EXPECT_EQ(await(rebase.start("--exec=touch x", snapshot(handle), handle)).error(),
            GitFailure(GitFailureCase::invalidRevision{"--exec=touch x"}));
  EXPECT_EQ(await(rebase.perform(OperationAction::abort, snapshot(handle), handle)).error(),
            GitFailure(GitFailureCase::noOperationInProgress{}));
  sh(repo, "touch untracked && printf 'dirty\\n' > a.txt");
  EXPECT_EQ(await(rebase.start("main", snapshot(handle), handle)).error(),
            GitFailure(GitFailureCase::dirtyWorkingTree{1}));
  sh(repo, "git checkout -q a.txt");

  ASSERT_TRUE(await(rebase.start("main", snapshot(handle), handle)).has_value());
  auto stopped = snapshot(handle);
  EXPECT_EQ(stopped.operation, GitOperationState::rebasing);
  EXPECT_EQ(await(rebase.perform(OperationAction::proceed, stopped, handle)).error(),
            GitFailure(GitFailureCase::conflictsPresent{{"a.txt"}}));
  EXPECT_EQ(await(rebase.start("main", stopped, handle)).error(),
            GitFailure(GitFailureCase::operationInProgress{GitOperationState::rebasing}));
  ASSERT_TRUE(await(rebase.perform(OperationAction::abort, stopped, handle)).has_value());
  EXPECT_EQ(snapshot(handle).operation, GitOperationState::clean);

  sh(repo, "git checkout -q main && ! git merge -q topic");
  auto merging = snapshot(handle);
  EXPECT_EQ(await(rebase.perform(OperationAction::skip, merging, handle)).error(),
            GitFailure(GitFailureCase::unsupportedAction{GitOperationState::merging}));
  sh(repo, "printf 'resolved\\n' > a.txt && git add a.txt");
  ASSERT_TRUE(await(rebase.perform(OperationAction::proceed, snapshot(handle), handle)).has_value());
  EXPECT_EQ(snapshot(handle).operation, GitOperationState::clean);
  EXPECT_FALSE(std::filesystem::exists(repo / "x"));
}

}  // namespace
}  // namespace qv::git
