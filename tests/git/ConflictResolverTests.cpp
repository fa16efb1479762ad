// Reading and resolving conflicts of real stopped merges.
#include "git/ConflictResolver.h"
#include "git/GitTesting.h"

namespace qv::git {
namespace {

using testing::writeFile;

class ConflictResolverTest : public testing::GitTest {
 protected:
  // A merge stopped on a.txt (both changed), added.txt (both added), gone.txt (deleted by them) and
  // data.bin (binary on both sides).
  std::filesystem::path conflicted() {
    auto repo = repository();
    sh(repo, "printf 'keep\\n' > gone.txt && printf '\\0a' > data.bin && git add -A && git commit -qm base && "
             "git checkout -qb topic && printf 'theirs\\n' > a.txt && printf 'their add\\n' > added.txt && "
             "git rm -q gone.txt && printf '\\0b' > data.bin && git add -A && git commit -qm topic && "
             "git checkout -q main && printf 'ours\\n' > a.txt && printf 'our add\\n' > added.txt && "
             "printf 'changed\\n' > gone.txt && printf '\\0c' > data.bin && git add -A && git commit -qm main && "
             "! git merge -q topic");
    return repo;
  }
};

TEST_F(ConflictResolverTest, ReadingTheSidesOfConflicts) {
  auto repo = conflicted();
  ConflictResolver resolver(runner_);
  auto both = await(resolver.readConflict("a.txt", repo.string()));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->base, "one\n");
  EXPECT_EQ(both->ours, "ours\n");
  EXPECT_EQ(both->theirs, "theirs\n");
  ASSERT_TRUE(both->merged.has_value());
  EXPECT_NE(both->merged->find("<<<<<<<"), std::string::npos);

  auto added = await(resolver.readConflict("added.txt", repo.string()));
  EXPECT_EQ(added->base, std::nullopt);
  EXPECT_EQ(added->ours, "our add\n");
  auto deleted = await(resolver.readConflict("gone.txt", repo.string()));
  EXPECT_EQ(deleted->theirs, std::nullopt);
  EXPECT_EQ(deleted->ours, "changed\n");
  auto binary = await(resolver.readConflict("data.bin", repo.string()));
  EXPECT_EQ(*binary, (ParsedConflict{"data.bin", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
  EXPECT_EQ(await(resolver.readConflict("none.txt", repo.string())).error(),
            GitFailure(GitFailureCase::notInConflict{"none.txt"}));
}

TEST_F(ConflictResolverTest, ResolvingBySideRemovalAndText) {
  auto repo = conflicted();
  ConflictResolver resolver(runner_);
  ASSERT_TRUE(await(resolver.resolve("a.txt", ConflictResolutionCase::side{ConflictSide::theirs}, repo.string())));
  EXPECT_EQ(testing::readFile(repo / "a.txt"), "theirs\n");
  ASSERT_TRUE(await(resolver.resolve("gone.txt", ConflictResolutionCase::side{ConflictSide::remove}, repo.string())));
  EXPECT_FALSE(std::filesystem::exists(repo / "gone.txt"));
  std::string tooLong(ConflictResolver::sizeLimit + 1, 'x');
  EXPECT_EQ(await(resolver.resolve("added.txt", ConflictResolutionCase::text{tooLong}, repo.string())).error(),
            GitFailure(GitFailureCase::fileTooLarge{ConflictResolver::sizeLimit}));
  ASSERT_TRUE(await(resolver.resolve("added.txt", ConflictResolutionCase::text{"both\n"}, repo.string())));
  EXPECT_EQ(testing::readFile(repo / "added.txt"), "both\n");
  EXPECT_EQ(await(resolver.resolve("added.txt", ConflictResolutionCase::text{"again"}, repo.string())).error(),
            GitFailure(GitFailureCase::notInConflict{"added.txt"}));
  EXPECT_EQ(shOutput(repo, "git diff --name-only --diff-filter=U"), "data.bin");
}

TEST_F(ConflictResolverTest, BinaryProbeAndSizeBoundaries) {
  auto repo = repository();
  // "late" has its first NUL at 8,000 on our side, "early" at 7,999; both sides add both files.
  sh(repo, "git checkout -qb topic && printf 'theirs\\n' > early && printf 'theirs\\n' > late && git add . && "
           "git commit -qm topic && git checkout -q main && "
           "{ head -c 7999 /dev/zero | tr '\\0' a; printf '\\0'; } > early && "
           "{ head -c 8000 /dev/zero | tr '\\0' a; printf '\\0\\377'; } > late && git add . && git commit -qm main && "
           "! git merge -q topic");
  ConflictResolver resolver(runner_);
  auto early = await(resolver.readConflict("early", repo.string()));
  ASSERT_TRUE(early.has_value());
  EXPECT_TRUE(early->isBinary);
  EXPECT_EQ(early->ours, std::nullopt);
  auto late = await(resolver.readConflict("late", repo.string()));
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->isBinary);
  ASSERT_TRUE(late->ours.has_value());
  EXPECT_EQ(late->ours->substr(8000), std::string("\0\xEF\xBF\xBD", 4));
  EXPECT_EQ(late->theirs, "theirs\n");

  const std::string atLimit(ConflictResolver::sizeLimit, 'x');
  const std::string before = testing::readFile(repo / "early");
  EXPECT_EQ(await(resolver.resolve("early", ConflictResolutionCase::text{atLimit + "y"}, repo.string())).error(),
            GitFailure(GitFailureCase::fileTooLarge{ConflictResolver::sizeLimit}));
  EXPECT_EQ(testing::readFile(repo / "early"), before);
  ASSERT_TRUE(await(resolver.resolve("early", ConflictResolutionCase::text{atLimit}, repo.string())).has_value());
  EXPECT_EQ(std::filesystem::file_size(repo / "early"), static_cast<std::uintmax_t>(ConflictResolver::sizeLimit));
  EXPECT_EQ(shOutput(repo, "git diff --name-only --diff-filter=U"), "late");
  // The stage table comes first: a path out of conflict is that, even with an oversized text.
  EXPECT_EQ(await(resolver.resolve("a.txt", ConflictResolutionCase::text{atLimit + "y"}, repo.string())).error(),
            GitFailure(GitFailureCase::notInConflict{"a.txt"}));
}

TEST_F(ConflictResolverTest, ResolvingAPathNamedStarLeavesTheOtherConflicts) {
  auto repo = repository();
  sh(repo, "printf 'base\\n' > '*' && printf 'base\\n' > b.txt && git add . && git commit -qm base && "
           "git checkout -qb topic && printf 'theirs\\n' | tee '*' > b.txt && git commit -qam topic && "
           "git checkout -q main && printf 'ours\\n' | tee '*' > b.txt && git commit -qam main && ! git merge -q topic");
  ConflictResolver resolver(runner_);
  ASSERT_TRUE(await(resolver.resolve("*", ConflictResolutionCase::side{ConflictSide::remove}, repo.string())));
  EXPECT_FALSE(std::filesystem::exists(repo / "*"));
  EXPECT_TRUE(std::filesystem::exists(repo / "a.txt"));
  EXPECT_EQ(shOutput(repo, "git diff --name-only --diff-filter=U"), "b.txt");
  EXPECT_EQ(shOutput(repo, "git ls-files --cached a.txt"), "a.txt");
}

}  // namespace
}  // namespace qv::git
