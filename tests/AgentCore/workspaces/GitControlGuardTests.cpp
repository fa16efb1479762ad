// Git's own files are never writable by a device: ".git" folders and files at any depth in any letter
// case, and git directories kept elsewhere, whether named directly or reached through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AgentCore/workspaces/PathGuard.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
using Use = PathGuard::Use;

TEST(GitControlGuard, DevicesChangeNothingInGitFolders) {
  qv::test::TemporaryFolder temporary;
  const auto top = fs::canonical(temporary.path());
  for (const auto* folder : {".git/hooks", ".git/objects", ".git/refs", "sub", "store/objects", "store/refs",
                             "store/hooks", "src"}) {
    fs::create_directories(top / folder);
  }
  std::ofstream(top / ".git/HEAD") << "ref: refs/heads/main\n";
  std::ofstream(top / "store/HEAD") << "ref: refs/heads/main\n";
  std::ofstream(top / "sub/.git") << "gitdir: ../store\n";
  fs::create_directory_symlink(top / ".git", top / "alias");
  const PathGuard guard(std::make_shared<files::SystemFileSystem>());
  const PathGuard::Root root{domain::WorkspaceID{qv::Uuid::random()}, top, domain::AccessPolicy::readWrite};

  for (const auto* refused :
       {".git", ".git/hooks/pre-commit", ".git/config", ".GIT/hooks/x", "src/.Git/config", "sub/.git",
        "store", "store/hooks/post-checkout", "store/config", "alias/config"}) {
    for (auto use : {Use::writing, Use::changingTree}) {
      auto resolved = guard.resolve(refused, root, use);
      ASSERT_FALSE(resolved) << refused;
      EXPECT_TRUE(std::holds_alternative<domain::WorkspaceErrorCase::readOnly>(resolved.error())) << refused;
    }
    EXPECT_TRUE(guard.resolve(refused, root, Use::reading)) << refused;
  }
  for (const auto* allowed :
       {"src/main.c", ".gitignore", ".github/workflows/ci.yml", "git/x", "sub/file", ""}) {
    EXPECT_TRUE(guard.resolve(allowed, root, Use::writing)) << allowed;
  }
}

}  // namespace
}  // namespace qv::agent
