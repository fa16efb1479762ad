// The discovery walk over real folders: depth, exclusions, links, ".git" files, HEAD and order.
#include "git/GitTesting.h"
#include "git/RepositoryDiscovery.h"

namespace qv::git {
namespace {

using testing::writeFile;

class RepositoryDiscoveryTest : public testing::GitTest {
 protected:
  // A folder with a ".git" folder holding only HEAD: enough for discovery.
  void fakeRepository(const std::filesystem::path& folder, const std::string& head = "ref: refs/heads/main\n") {
    writeFile(folder / ".git/HEAD", head);
  }
  std::vector<DiscoveredRepository> discover(const std::filesystem::path& start) {
    RepositoryDiscovery discovery(RepositoryDiscovery::Limits::standard(),
                                  concurrency::BlockingIOExecutor::make(context_.get_executor(), "quorvantel.blocking-io", 2));
    return await(discovery.repositories(start.string()));
  }
  std::vector<std::string> roots(const std::vector<DiscoveredRepository>& found, const std::filesystem::path& start) {
    std::vector<std::string> relative;
    for (const auto& repository : found)
      relative.push_back(std::filesystem::path(repository.root).lexically_relative(start).string());
    return relative;
  }
};

TEST_F(RepositoryDiscoveryTest, WalkOrderDepthExclusionsAndLinks) {
  auto start = folder("workspace");
  for (const char* path : {"a", "B", "c10", "c9", "deep/x/one", "d1/d2/d3/d4", "d1/d2/d3/d4/d5", "node_modules/pkg",
                           "vendor/lib", "build/out", ".hidden/repo"})
    std::filesystem::create_directories(start / path);
  for (const char* path : {"a", "B", "c10", "c9", "deep/x/one", "d1/d2/d3/d4", "node_modules/pkg", "vendor/lib",
                           "build/out", ".hidden/repo"})
    fakeRepository(start / path);
  fakeRepository(home() / "elsewhere");
  std::filesystem::create_directory_symlink(home() / "elsewhere", start / "linked");
  fakeRepository(start / "c9/nested");

  auto found = discover(start);
  EXPECT_EQ(roots(found, start), (std::vector<std::string>{"a", "B", "c9", "c10", "deep/x/one", "d1/d2/d3/d4"}));
  EXPECT_EQ(found[4].relativeComponents, (std::vector<std::string>{"deep", "x", "one"}));
  EXPECT_EQ(found[0].branch, "main");
  EXPECT_EQ(found[0].name(), "a");
}

TEST_F(RepositoryDiscoveryTest, TheStartFolderItselfAndGitFiles) {
  auto repo = repository();
  auto found = discover(repo);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].relativeComponents.empty());

  auto start = folder("files");
  sh(repo, "git worktree add -q " + testing::quoted((start / "linked").string()) + " -b feature/x");
  writeFile(start / "relative/.git", "gitdir: ../modules/rel\n");
  writeFile(start / "modules/rel/HEAD", "0123456789012345678901234567890123456789\n");
  writeFile(start / "empty/.git", "gitdir:   \n");
  fakeRepository(start / "empty/inner", "ref: refs/remotes/origin/main\n");
  found = discover(start);
  ASSERT_EQ(roots(found, start), (std::vector<std::string>{"linked", "relative", "empty/inner"}));
  EXPECT_EQ(found[0].branch, "feature/x");
  EXPECT_EQ(found[1].branch, std::nullopt);
  EXPECT_EQ(found[2].branch, "refs/remotes/origin/main");
  EXPECT_EQ(RepositoryDiscovery::gitDirectory((start / "relative").string(), *DiscoveryFileManager::posix()),
            (start / "modules/rel").string());
}

TEST_F(RepositoryDiscoveryTest, HeadTextsAndTheEnclosingRepository) {
  struct Case {
    std::string head;
    std::optional<std::string> name;
  };
  const Case cases[] = {{"ref: refs/heads/feature/a/b\n", "feature/a/b"},
                        {"ref:refs/heads/main", "ref:refs/heads/main"},
                        {"0123456789abcdef0123456789abcdef01234567", std::nullopt},
                        {"", std::nullopt}};
  auto gitDirectory = folder("heads");
  for (const auto& item : cases) {
    writeFile(gitDirectory / "HEAD", item.head);
    EXPECT_EQ(RepositoryDiscovery::branch(gitDirectory.string(), *DiscoveryFileManager::posix()).name, item.name)
        << item.head;
  }

  auto repo = repository();
  std::filesystem::create_directories(repo / "x/y/z");
  auto enclosing = RepositoryDiscovery::enclosing((repo / "x/y/z").string(), *DiscoveryFileManager::posix());
  ASSERT_TRUE(enclosing.has_value());
  EXPECT_EQ(enclosing->root, repo.string());
  EXPECT_EQ(enclosing->head.name, "main");
  EXPECT_FALSE(RepositoryDiscovery::enclosing(folder("outside").string(), *DiscoveryFileManager::posix()));
}

}  // namespace
}  // namespace qv::git
