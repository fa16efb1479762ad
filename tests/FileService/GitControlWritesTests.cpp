// Writes whose folder turns out, once opened, to lie in git's own files: a link swapped into the path
// after the workspace check must not carry a change there.
#include <gtest/gtest.h>

#include "FileService/AtomicWriter.h"
#include "FileService/NodeOperations.h"
#include "FileService/Transfers.h"
#include "FileServiceFixture.h"

namespace qv::files::test {
namespace {

namespace Case = FileAccessFailureCase;
using domain::FileKind;

class GitControlWritesTest : public FileServiceTest {
 protected:
  void SetUp() override {
    FileServiceTest::SetUp();
    std::filesystem::create_directories(rootPath() / "repo" / ".git" / "hooks");
    // A separate git directory: no ".git" in its name, known by what it holds.
    for (const auto* folder : {"objects", "refs", "hooks"})
      std::filesystem::create_directories(rootPath() / "separate" / folder);
    writeFile(rootPath() / "separate" / "HEAD", "ref: refs/heads/main\n");
    std::filesystem::create_directories(rootPath() / "plain");
    std::filesystem::create_symlink("repo/.git/hooks", rootPath() / "hooks-link");
    std::filesystem::create_symlink("separate/hooks", rootPath() / "separate-link");
    std::filesystem::create_symlink("repo", rootPath() / "repo-link");
    operations.trash = Trash(outsidePath() / "trash-home" / "Trash");
  }
  NodeOperations operations;
};

TEST_F(GitControlWritesTest, EveryChangeWhoseFolderLiesInGitFilesIsRefusedAndLeavesThemAlone) {
  writeFile(rootPath() / "repo" / ".git" / "hooks" / "pre-commit", "owner's hook");
  writeFile(rootPath() / "separate" / "hooks" / "pre-commit", "owner's hook");
  writeFile(rootPath() / "plain" / "a.txt", "a");
  auto refused = [](const auto& result) {
    return !result.has_value() && result.error() == FileAccessFailure(Case::permissionDenied{});
  };
  // Each location is lexically harmless; only the opened folder shows where it leads.
  for (const char* folder : {"hooks-link", "separate-link"}) {
    SCOPED_TRACE(folder);
    auto place = [&](std::string name) { return at({folder, std::move(name)}); };
    EXPECT_TRUE(refused(operations.create(place("post-checkout"), FileKind::regular)));
    EXPECT_TRUE(refused(operations.create(place("made"), FileKind::directory)));
    EXPECT_TRUE(refused(operations.move(at({"plain", "a.txt"}), place("post-checkout"))));
    EXPECT_TRUE(refused(operations.move(place("pre-commit"), at({"plain", "moved"}))));
    EXPECT_TRUE(refused(operations.remove(place("pre-commit"), true, true)));
    EXPECT_TRUE(refused(
        AtomicWriter{}.write("#!/bin/sh", place("post-merge"), domain::TextEncoding::utf8, std::nullopt)));
    EXPECT_TRUE(refused(UploadSink::open(place("post-checkout"), at({"plain", ".upload.part"}), false)));
  }
  // A ".git" reached through a link to the folder holding it, and ".git" as the changed item's own name.
  EXPECT_TRUE(refused(operations.create(at({"repo-link", ".git", "config"}), FileKind::regular)));
  EXPECT_TRUE(refused(operations.remove(at({"repo-link", ".git"}), true, true)));

  EXPECT_EQ(readFile(rootPath() / "repo" / ".git" / "hooks" / "pre-commit"), "owner's hook");
  EXPECT_EQ(readFile(rootPath() / "separate" / "hooks" / "pre-commit"), "owner's hook");
  EXPECT_EQ(namesIn(rootPath() / "repo" / ".git" / "hooks"), std::vector<std::string>{"pre-commit"});
  EXPECT_EQ(namesIn(rootPath() / "separate" / "hooks"), std::vector<std::string>{"pre-commit"});
  EXPECT_EQ(namesIn(rootPath() / "plain"), std::vector<std::string>{"a.txt"});

  // The work tree beside them stays writable, through a link as well.
  EXPECT_TRUE(operations.create(at({"repo-link", "new.txt"}), FileKind::regular));
  EXPECT_TRUE(operations.move(at({"plain", "a.txt"}), at({"repo", "a.txt"})));
}

}  // namespace
}  // namespace qv::files::test
