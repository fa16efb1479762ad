// Remembered repository locations: kept only for the plain layout, given back while nothing git's
// discovery reads has changed, and through the service a changed repository is related anew.
#include <unistd.h>

#include <thread>

#include "GitServiceFixture.h"
#include "git/RepositoryLocationCache.h"

namespace qv::agent::testing {
namespace {

namespace fs = std::filesystem;
using git::RepositoryLocationCache;
using wire::MessageType;
using namespace std::chrono_literals;

class GitRepositoryLocationTest : public GitServiceFixture {
 protected:
  git::GitRepository located(const fs::path& folder) {
    auto found = await(git::RepositoryLocator(runner_).locate(folder.string()));
    EXPECT_TRUE(found);
    return found ? *found : git::GitRepository{};
  }
  // As if git had been asked after the files last changed.
  static std::chrono::system_clock::time_point afterEveryChange() { return std::chrono::system_clock::now() + 2s; }
};

TEST_F(GitRepositoryLocationTest, ALocationIsGivenBackOnlyWhileWhatDiscoveryReadsIsUnchanged) {
  struct Case {
    std::string name;
    // Run in the repository's folder after the location was remembered.
    std::string change;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"nothing changed", "true", true},
      {"a file of the work tree written", "printf 'two\\n' > a.txt && printf 'x\\n' > sub/deep/new.txt", true},
      {"a commit on the branch", "git commit -qam again --allow-empty", true},
      {"a work tree configured elsewhere", "git config core.worktree /tmp", false},
      {"the repository made bare", "git config core.bare true", false},
      {"HEAD moved to another branch", "git checkout -qb other", false},
      {"a repository of its own on the way", "git init -q sub", false},
      {"a git directory on the way", "printf 'ref: refs/heads/main\\n' > sub/HEAD", false},
      {"the work tree's own settings", "printf '[core]\\n' > .git/config.worktree", false},
      {"the git folder replaced", "cp -a .git ../copy && rm -rf .git && mv ../copy .git", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = repository("repo-" + std::to_string(&c - cases.data()));
    sh(root, "mkdir -p sub/deep");
    const auto asked = (root / "sub" / "deep").string();
    const auto repository = located(asked);
    RepositoryLocationCache cache;
    cache.remember(asked, repository, afterEveryChange());
    ASSERT_EQ(cache.lookup(asked), repository);
    sh(root, c.change);
    EXPECT_EQ(cache.lookup(asked).has_value(), c.kept);
  }
}

TEST_F(GitRepositoryLocationTest, OnlyThePlainLayoutSettledBeforeGitWasAskedIsKept) {
  const auto plain = repository("plain");
  RepositoryLocationCache cache;
  cache.remember(plain.string(), located(plain), std::chrono::system_clock::now());
  EXPECT_FALSE(cache.lookup(plain.string())) << "files changed a moment before git was asked";

  // Reached through a link, the folder is where git really starts.
  fs::create_symlink(plain, home() / "link");
  const auto linked = (home() / "link").string();
  cache.remember(linked, located(linked), afterEveryChange());
  EXPECT_EQ(cache.lookup(linked), located(plain));

  const auto separate = folder("separate");
  sh(separate, "git init -q --separate-git-dir ../separate.git");
  cache.remember(separate.string(), located(separate), afterEveryChange());
  EXPECT_FALSE(cache.lookup(separate.string())) << "a .git file";

  const auto worktree = home() / "linked-tree";
  sh(plain, "git worktree add -q " + git::testing::quoted(worktree.string()));
  cache.remember(worktree.string(), located(worktree), afterEveryChange());
  EXPECT_FALSE(cache.lookup(worktree.string())) << "a linked work tree";
}

// Through the service: a repository that was related once, then configured with its work tree elsewhere,
// is refused as it would have been from the start.
TEST_F(GitRepositoryLocationTest, AScopeIsRelatedAnewOnceTheRepositoryChanged) {
  const auto root = repository("served");
  const auto workspace = share(root);
  // Only files that settled before git was asked are remembered.
  std::this_thread::sleep_for(1100ms);
  const std::string status = "{" + ref(workspace) + R"(,"refresh":false})";
  EXPECT_EQ(codeOf(call(MessageType::gitStatus, status)), "answered");
  EXPECT_EQ(codeOf(call(MessageType::gitStatus, status)), "answered");
  sh(root, "git config core.worktree " + git::testing::quoted(folder("elsewhere").string()));
  EXPECT_EQ(codeOf(call(MessageType::gitStatus, status)), "NOT_A_REPOSITORY");
}

// git refuses a repository of another user; the service does so every time, remembered or not.
TEST_F(GitRepositoryLocationTest, AnotherUsersRepositoryIsRefusedEveryTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "only an administrator can give a repository to another user";
  const auto root = repository("theirs");
  const auto workspace = share(root);
  sh(root, "chown -R 65534:65534 .");
  const std::string status = "{" + ref(workspace) + R"(,"refresh":false})";
  for (int round = 0; round < 2; ++round) EXPECT_EQ(codeOf(call(MessageType::gitStatus, status)), "NOT_A_REPOSITORY");
  git::RepositoryLocationCache cache;
  cache.remember(root.string(), git::GitRepository{root.string(), (root / ".git").string()}, afterEveryChange());
  EXPECT_FALSE(cache.lookup(root.string()));
}

}  // namespace
}  // namespace qv::agent::testing
