// The stash list format, subjects and failures, and stash commands on a real repository.
#include "git/GitTesting.h"
#include "git/StashManager.h"

namespace qv::git {
namespace {

TEST(StashParsing, ListLinesSubjectsAndFailures) {
  auto entries = StashManager::parseList(
      "stash@{2}\x1F" "abc\x1F" "2024-05-01T10:20:30+02:00\x1FWIP on main: 1a2b3c4 Fix typo\n"
      "stash@{x}\x1F" "def\x1F" "2024-05-01T10:20:30Z\x1FOn a: b\n"
      "three\x1F" "fields\x1F" "only\n"
      "stash@{3}\x1F" "ghi\x1F\x1FOn a: b\n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (ParsedStash{2, "abc", "1a2b3c4 Fix typo", "main", timestampFromMicroseconds(1714551630000000)}));

  using Split = std::pair<std::optional<std::string>, std::string>;
  EXPECT_EQ(StashManager::splitSubject("On feature/x: "), (Split{"feature/x", ""}));
  EXPECT_EQ(StashManager::splitSubject("On main"), (Split{std::nullopt, "On main"}));
  EXPECT_EQ(StashManager::splitSubject("custom"), (Split{std::nullopt, "custom"}));

  EXPECT_EQ(StashManager::entryFailure(4, 1, "error: stash@{4} is not a valid reference"),
            GitFailure(GitFailureCase::stashNotFound{4}));
  EXPECT_EQ(StashManager::entryFailure(0, 1, "CONFLICT (content): Merge conflict in a.txt\n"),
            GitFailure(GitFailureCase::stashConflict{{"Merge conflict in a.txt"}}));
  EXPECT_EQ(StashManager::entryFailure(
                0, 1, "error: Your local changes to the following files would be overwritten by merge:\n\tsrc/b.txt\n"
                      "\tREADME.md\nPlease commit"),
            GitFailure(GitFailureCase::stashConflict{{"src/b.txt", "README.md"}}));
  EXPECT_EQ(StashManager::entryFailure(0, 128, "fatal: other"), GitFailure(GitFailureCase::commandFailed{128}));
}

class StashManagerTest : public testing::GitTest {};

TEST_F(StashManagerTest, PushListApplyPopAndDrop) {
  auto repo = repository();
  const GitRepository handle{repo.string(), (repo / ".git").string()};
  StashManager stash(runner_);
  EXPECT_EQ(*await(stash.list(handle)), std::vector<ParsedStash>{});
  EXPECT_EQ(await(stash.push(std::nullopt, false, handle)), false);

  sh(repo, "printf 'two\\n' > a.txt && touch new.txt");
  EXPECT_EQ(await(stash.push(std::string("Before switching to topic"), true, handle)), true);
  auto entries = await(stash.list(handle));
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->at(0).message, "Before switching to topic");
  EXPECT_EQ(entries->at(0).branch, "main");
  EXPECT_FALSE(std::filesystem::exists(repo / "new.txt"));

  sh(repo, "printf 'three\\n' > a.txt && git commit -qam three");
  auto popped = await(stash.pop(0, handle));
  ASSERT_FALSE(popped.has_value());
  const auto* conflict = as<GitFailureCase::stashConflict>(popped.error());
  ASSERT_NE(conflict, nullptr);
  EXPECT_NE(std::find(conflict->paths.begin(), conflict->paths.end(), "Merge conflict in a.txt"), conflict->paths.end());
  sh(repo, "git reset -q --hard && git clean -fdq");
  EXPECT_TRUE(await(stash.drop(0, handle)).has_value());
  EXPECT_EQ(await(stash.drop(5, handle)).error(), GitFailure(GitFailureCase::stashNotFound{5}));
  EXPECT_EQ(await(stash.apply(0, handle)).error(), GitFailure(GitFailureCase::stashNotFound{0}));
}

}  // namespace
}  // namespace qv::git
