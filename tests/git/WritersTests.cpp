// Staging, discarding, commits, commit actions and branches on real repositories.
#include "git/GitTesting.h"
#include "git/Writers.h"

namespace qv::git {
namespace {

namespace Kind = ParsedChangeKindCase;
using testing::writeFile;

class WritersTest : public testing::GitTest {
 protected:
  RepositorySnapshot snapshot(const std::filesystem::path& root) {
    auto read = await(StatusReader(runner_).read(GitRepository{root.string(), (root / ".git").string()}));
    EXPECT_TRUE(read.has_value());
    return read.value_or(RepositorySnapshot{});
  }
};

TEST_F(WritersTest, StagingAndUnstagingWholePaths) {
  auto repo = repository();
  // A runner that cannot start git shows that empty lists run nothing.
  auto missing = GitRunner::make(executor_, (home() / "no-git").string());
  EXPECT_TRUE(await(IndexWriter(missing).stage({}, repo.string())).has_value());
  EXPECT_TRUE(await(IndexWriter(missing).unstage({}, repo.string())).has_value());

  sh(repo, "printf 'x\\n' > -n && printf 'y\\n' > '*' && printf 'z\\n' > b.txt && rm a.txt");
  IndexWriter writer(runner_);
  ASSERT_TRUE(await(writer.stage({"-n", "a.txt", "*"}, repo.string())).has_value());
  auto staged = snapshot(repo).status.staged;
  EXPECT_EQ(staged, (std::vector<ParsedChange>{{"*", Kind::added{}, false}, {"-n", Kind::added{}, false},
                                               {"a.txt", Kind::deleted{}, false}}));
  ASSERT_TRUE(await(writer.unstage({"*"}, repo.string())).has_value());
  EXPECT_EQ(snapshot(repo).status.staged.size(), 2u);

  // Unstaging in a repository without any commit.
  auto fresh = folder("fresh");
  sh(fresh, "git init -q && printf 'n\\n' > new.txt && printf 'm\\n' > other.txt && git add .");
  ASSERT_TRUE(await(writer.unstage({"new.txt"}, fresh.string())).has_value());
  EXPECT_EQ(snapshot(fresh).status.staged, (std::vector<ParsedChange>{{"other.txt", Kind::added{}, false}}));
}

TEST_F(WritersTest, DiscardingAPathNamedStarLeavesItsNeighbours) {
  auto repo = repository();
  sh(repo, "printf 's\\n' > '*' && printf 'b\\n' > b.txt && git add . && git commit -qm star && "
           "printf 'S\\n' > '*' && printf 'B\\n' > b.txt && printf 'A\\n' > a.txt");
  DiscardWriter writer(runner_);
  ASSERT_TRUE(await(writer.discard({{"*", DiscardScope::unstaged}}, repo.string())).has_value());
  EXPECT_EQ(testing::readFile(repo / "*"), "s\n");
  EXPECT_EQ(testing::readFile(repo / "b.txt"), "B\n");
  sh(repo, "printf 'S\\n' > '*' && git add -A");
  ASSERT_TRUE(await(writer.discard({{"*", DiscardScope::stagedAndUnstaged}}, repo.string())).has_value());
  EXPECT_EQ(testing::readFile(repo / "*"), "s\n");
  EXPECT_EQ(snapshot(repo).status.staged, (std::vector<ParsedChange>{{"a.txt", Kind::modified{}, false},
                                                                      {"b.txt", Kind::modified{}, false}}));
}

TEST_F(WritersTest, DiscardingByScope) {
  auto repo = repository();
  sh(repo, "printf 'b\\n' > b.txt && git add b.txt && git commit -qm b && printf 'changed\\n' > a.txt && "
           "printf 'staged\\n' > b.txt && git add b.txt && printf 'both\\n' > b.txt && mkdir -p new/deep && "
           "touch new/deep/f loose");
  DiscardWriter writer(runner_);
  auto discarded = await(writer.discard({{"a.txt", DiscardScope::unstaged},
                                         {"b.txt", DiscardScope::stagedAndUnstaged},
                                         {"new", DiscardScope::untracked},
                                         {"gone", DiscardScope::untracked}},
                                        repo.string()));
  ASSERT_TRUE(discarded.has_value());
  auto after = snapshot(repo).status;
  EXPECT_TRUE(after.staged.empty());
  EXPECT_TRUE(after.unstaged.empty());
  EXPECT_EQ(after.untracked, (std::vector<ParsedUntracked>{{"loose", false}}));
  EXPECT_EQ(testing::readFile(repo / "b.txt"), "b\n");

  auto fresh = folder("fresh");
  sh(fresh, "git init -q && printf 'n\\n' > new.txt && git add new.txt");
  ASSERT_TRUE(await(writer.discard({{"new.txt", DiscardScope::stagedAndUnstaged}}, fresh.string())).has_value());
  EXPECT_FALSE(std::filesystem::exists(fresh / "new.txt"));
  ParsedStatus empty;
  empty.branch = "main";
  EXPECT_EQ(snapshot(fresh).status, empty);

  auto plain = folder("plain");
  EXPECT_EQ(await(writer.discard({{"x", DiscardScope::unstaged}}, plain.string())).error(),
            GitFailure(GitFailureCase::notARepository{}));
}

TEST_F(WritersTest, CommitsAndTheirChecks) {
  auto repo = repository();
  CommitWriter writer(runner_);
  auto clean = snapshot(repo);
  EXPECT_EQ(CommitWriter::validate(" \n\t", clean).error(), GitFailure(GitFailureCase::emptyCommitMessage{}));
  EXPECT_EQ(CommitWriter::validate("m", clean).error(), GitFailure(GitFailureCase::nothingStaged{}));
  RepositorySnapshot conflicted = clean;
  conflicted.status.conflicted = {"a.txt"};
  conflicted.operation = GitOperationState::merging;
  EXPECT_EQ(CommitWriter::validate("m", conflicted).error(), GitFailure(GitFailureCase::conflictsPresent{{"a.txt"}}));

  sh(repo, "printf 'two\\n' > a.txt && git add a.txt");
  auto id = await(writer.commit("\n\nПривет 👋\n\n", snapshot(repo), repo.string()));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, shOutput(repo, "git rev-parse HEAD"));
  EXPECT_EQ(shOutput(repo, "git log -1 --format=%B"), "Привет 👋");

  // Comment lines are stripped by git; the message stays as written otherwise.
  sh(repo, "printf 'comment\\n' > a.txt && git add a.txt");
  ASSERT_TRUE(await(writer.commit("# note to self\nSubject  \n\n\n# more\nBody\n", snapshot(repo), repo.string())));
  EXPECT_EQ(shOutput(repo, "git log -1 --format=%B"), "Subject\n\nBody");

  sh(repo, "printf 'three\\n' > a.txt && git add a.txt && mkdir -p .git/hooks && "
           "printf '#!/bin/sh\\nexit 1\\n' > .git/hooks/pre-commit && chmod +x .git/hooks/pre-commit");
  EXPECT_EQ(await(writer.commit("refused", snapshot(repo), repo.string())).error(),
            GitFailure(GitFailureCase::commandFailed{1}));
}

TEST_F(WritersTest, ACommitWhoseIdCannotBeReadBackStillSucceeds) {
  auto repo = repository();
  // git itself, except that reading HEAD fails.
  const auto fake = home() / "fake-git";
  testing::writeFile(fake, "#!/bin/sh\ncase \" $* \" in *\" rev-parse HEAD \"*) exit 1;; esac\nexec /usr/bin/git \"$@\"\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  sh(repo, "printf 'two\\n' > a.txt && git add a.txt");
  CommitWriter writer(GitRunner::make(executor_, fake.string()));
  auto id = await(writer.commit("two", snapshot(repo), repo.string()));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, std::nullopt);
  EXPECT_EQ(shOutput(repo, "git log -1 --format=%s"), "two");
}

TEST_F(WritersTest, CommitActions) {
  auto repo = repository();
  sh(repo, "git checkout -qb topic && printf 'topic\\n' > a.txt && git commit -qam topic && git checkout -q main && "
           "printf 'main\\n' > a.txt && git commit -qam main && git checkout -qb merged && "
           "git merge -q --no-ff -s ours topic -m merge && git checkout -q main");
  CommitActionRunner runner(runner_);
  EXPECT_TRUE(await(runner.perform(CommitAction::cherryPick, "topic", repo.string())).has_value());
  EXPECT_EQ(snapshot(repo).operation, GitOperationState::cherryPicking);
  sh(repo, "git cherry-pick --abort");
  EXPECT_EQ(await(runner.perform(CommitAction::revert, "merged", repo.string())).error(),
            GitFailure(GitFailureCase::unsupportedAction{GitOperationState::reverting}));
  EXPECT_EQ(await(runner.perform(CommitAction::cherryPick, "merged", repo.string())).error(),
            GitFailure(GitFailureCase::unsupportedAction{GitOperationState::cherryPicking}));
  // Texts git would read as options or as no commit are refused, and nothing changes.
  sh(repo, "printf 'dirty\\n' > a.txt");
  const std::string head = shOutput(repo, "git rev-parse HEAD");
  for (const auto action : {CommitAction::resetSoft, CommitAction::resetMixed, CommitAction::resetHard,
                            CommitAction::revert, CommitAction::cherryPick})
    for (const std::string revision : {"nope", "-n5", "--hard", "-h", "HEAD:a.txt", "HEAD^{tree}", ""})
      EXPECT_EQ(await(runner.perform(action, revision, repo.string())).error(),
                GitFailure(GitFailureCase::invalidRevision{revision}))
          << revision;
  EXPECT_EQ(shOutput(repo, "git rev-parse HEAD"), head);
  EXPECT_EQ(testing::readFile(repo / "a.txt"), "dirty\n");
  sh(repo, "git checkout -q a.txt");
  ASSERT_TRUE(await(runner.perform(CommitAction::resetSoft, "HEAD~1", repo.string())).has_value());
  EXPECT_EQ(snapshot(repo).status.staged.size(), 1u);
}

TEST(BranchParsing, ListingLinesAndSwitchArguments) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    std::optional<ParsedBranch> expected;
  };
  const Case cases[] = {
      {"refs/heads/main\0abc\0*\0origin/main\0ahead 2, behind 5"s, ParsedBranch{"main", false, true, "origin/main", 2, 5}},
      {"refs/heads/a\0abc\0 \0origin/a\0ahead 3"s, ParsedBranch{"a", false, false, "origin/a", 3, 0}},
      {"refs/heads/b\0abc\0 \0origin/b\0behind 2"s, ParsedBranch{"b", false, false, "origin/b", 0, 2}},
      {"refs/heads/c\0abc\0 \0origin/c\0gone"s, ParsedBranch{"c", false, false, "origin/c", std::nullopt, std::nullopt}},
      {"refs/heads/d\0abc\0 \0\0"s, ParsedBranch{"d", false, false, std::nullopt, std::nullopt, std::nullopt}},
      {"refs/remotes/origin/main\0abc\0 \0\0"s, ParsedBranch{"origin/main", true, false, std::nullopt, std::nullopt, std::nullopt}},
      {"refs/remotes/origin/HEAD\0abc\0 \0\0"s, std::nullopt},
      {"refs/heads/short\0abc"s, std::nullopt},
  };
  for (const auto& item : cases) EXPECT_EQ(BranchManager::parseBranchLine(item.line), item.expected) << item.line;

  const std::vector<ParsedBranch> listed = {{"feature", false, false, {}, {}, {}},
                                            {"origin/feature", true, false, {}, {}, {}},
                                            {"origin/other", true, false, {}, {}, {}}};
  EXPECT_EQ(BranchManager::switchArguments("origin/feature", listed),
            (std::vector<std::string>{"switch", "--", "feature"}));
  EXPECT_EQ(BranchManager::switchArguments("origin/other", listed),
            (std::vector<std::string>{"switch", "--track", "--", "origin/other"}));
  EXPECT_EQ(BranchManager::switchArguments("-x", listed), (std::vector<std::string>{"switch", "--", "-x"}));
}

TEST_F(WritersTest, BranchesOfARealRepository) {
  auto upstream = repository("upstream");
  auto repo = home() / "clone";
  sh(home(), "git clone -q " + testing::quoted(upstream.string()) + " clone");
  sh(repo, "git commit -q --allow-empty -m ahead");
  BranchManager manager(runner_);
  auto branches = await(manager.listBranches(repo.string()));
  ASSERT_TRUE(branches.has_value());
  EXPECT_EQ(*branches, (std::vector<ParsedBranch>{{"main", false, true, "origin/main", 1, 0},
                                                  {"origin/main", true, false, std::nullopt, std::nullopt, std::nullopt}}));

  EXPECT_EQ(await(manager.createBranch("main", std::nullopt, repo.string())).error(),
            GitFailure(GitFailureCase::branchExists{"main"}));
  EXPECT_EQ(await(manager.createBranch("x", std::string("nope"), repo.string())).error(),
            GitFailure(GitFailureCase::invalidRevision{"nope"}));
  ASSERT_TRUE(await(manager.createBranch("topic", std::string("HEAD~1"), repo.string())).has_value());

  sh(repo, "printf 'dirty\\n' > a.txt");
  EXPECT_EQ(await(manager.switchBranch("topic", snapshot(repo), true, repo.string())).error(),
            GitFailure(GitFailureCase::dirtyWorkingTree{1}));
  sh(repo, "git checkout -q a.txt");
  EXPECT_EQ(await(manager.switchBranch("nope", snapshot(repo), true, repo.string())).error(),
            GitFailure(GitFailureCase::invalidRevision{"nope"}));
  ASSERT_TRUE(await(manager.switchBranch("topic", snapshot(repo), true, repo.string())).has_value());
  EXPECT_EQ(shOutput(repo, "git branch --show-current"), "topic");

  // Through remote-tracking names: to the local branch of that name, or to a new tracking branch.
  ASSERT_TRUE(await(manager.switchBranch("origin/main", snapshot(repo), true, repo.string())).has_value());
  EXPECT_EQ(shOutput(repo, "git branch --show-current"), "main");
  sh(upstream, "git branch feature");
  sh(repo, "git fetch -q origin");
  ASSERT_TRUE(await(manager.switchBranch("origin/feature", snapshot(repo), true, repo.string())).has_value());
  EXPECT_EQ(shOutput(repo, "git branch --show-current"), "feature");
  EXPECT_EQ(shOutput(repo, "git rev-parse --abbrev-ref feature@{upstream}"), "origin/feature");
  sh(repo, "git checkout -q topic");
  RepositorySnapshot merging = snapshot(repo);
  merging.operation = GitOperationState::merging;
  EXPECT_EQ(await(manager.switchBranch("main", merging, false, repo.string())).error(),
            GitFailure(GitFailureCase::operationInProgress{GitOperationState::merging}));
}

}  // namespace
}  // namespace qv::git
