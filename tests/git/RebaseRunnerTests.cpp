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

TEST_F(RebaseRunnerTest, ContinueSkipAndAbortOfEveryStoppedOperation) {
  struct Stop {
    std::string name;
    std::string script;
    GitOperationState state;
    // a.txt after skipping and after aborting.
    std::string skipped;
    std::string aborted;
  };
  const Stop stops[] = {
      {"rebase", "git checkout -q topic && ! git rebase -q main", GitOperationState::rebasing, "main2\n", "topic\n"},
      {"cherry-pick", "! git cherry-pick topic", GitOperationState::cherryPicking, "main2\n", "main2\n"},
      {"revert", "! git revert --no-edit HEAD~1", GitOperationState::reverting, "main2\n", "main2\n"},
  };
  RebaseRunner rebase(runner_);
  for (const auto& stop : stops)
    for (const auto action : {OperationAction::proceed, OperationAction::skip, OperationAction::abort}) {
      const std::string label = stop.name + " " + std::string(rawValue(action));
      auto repo = repository(stop.name + "-" + std::string(rawValue(action)));
      const GitRepository handle{repo.string(), (repo / ".git").string()};
      sh(repo, "git checkout -qb topic && printf 'topic\\n' > a.txt && git commit -qam topic && git checkout -q main && "
               "printf 'main\\n' > a.txt && git commit -qam main && printf 'main2\\n' > a.txt && git commit -qam main2 && " +
                   stop.script);
      ASSERT_EQ(snapshot(handle).operation, stop.state) << label;
      if (action == OperationAction::proceed) sh(repo, "printf 'resolved\\n' > a.txt && git add a.txt");
      ASSERT_TRUE(await(rebase.perform(action, snapshot(handle), handle)).has_value()) << label;
      EXPECT_EQ(snapshot(handle).operation, GitOperationState::clean) << label;
      const std::string expected = action == OperationAction::proceed ? "resolved\n"
                                   : action == OperationAction::skip  ? stop.skipped
                                                                      : stop.aborted;
      EXPECT_EQ(testing::readFile(repo / "a.txt"), expected) << label;
      if (action == OperationAction::proceed) {
        EXPECT_EQ(shOutput(repo, "git status --porcelain --untracked-files=no"), "") << label;
      }
    }
}

}  // namespace
}  // namespace qv::git
