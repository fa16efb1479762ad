// Creating, moving, deleting, staging and placing items, and duplicate names.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>

#include "FileService/NodeOperations.h"
#include "FileService/Trash.h"
#include "FileServiceFixture.h"
#include "platform/posix/SystemCalls.h"

namespace qv::files::test {
namespace {

namespace Case = FileAccessFailureCase;
using domain::FileKind;

class NodeOperationsTest : public FileServiceTest {
 protected:
  void SetUp() override {
    FileServiceTest::SetUp();
    operations.trash = Trash(outsidePath() / "trash-home" / "Trash");
  }
  NodeOperations operations;
};

TEST(DuplicateNaming, NumbersBeforeTheLastExtension) {
  const struct {
    const char* name;
    std::int64_t number;
    const char* expected;
  } cases[] = {{"report.pdf", 2, "report 2.pdf"},
               {"archive.tar.gz", 3, "archive.tar 3.gz"},
               {"Makefile", 2, "Makefile 2"},
               {".env", 2, ".env 2"},
               {".config.json", 4, ".config 4.json"}};
  for (const auto& row : cases) EXPECT_EQ(DuplicateNaming::candidate(row.name, row.number), row.expected);
}

TEST_F(NodeOperationsTest, CreateRefusesTakenNamesMissingParentsAndOtherKinds) {
  writeFile(rootPath() / "taken", "x");
  EXPECT_EQ(operations.create(at({"taken"}), FileKind::directory).error(), FileAccessFailure(Case::alreadyExists{}));
  EXPECT_EQ(operations.create(at({"no", "folder"}), FileKind::directory).error(), FileAccessFailure(Case::missing{}));
  EXPECT_EQ(operations.create(at({"no", "file"}), FileKind::regular).error(), FileAccessFailure(Case::io{512}));
  EXPECT_EQ(operations.create(at({"link"}), FileKind::symlink).error(), FileAccessFailure(Case::io{518}));
  ASSERT_TRUE(operations.create(at({"made"}), FileKind::directory));
  ASSERT_TRUE(operations.create(at({"made", "empty.txt"}), FileKind::regular));
  EXPECT_TRUE(std::filesystem::is_directory(rootPath() / "made"));
  EXPECT_EQ(std::filesystem::file_size(rootPath() / "made" / "empty.txt"), 0u);
}

TEST_F(NodeOperationsTest, MoveNeverReplaces) {
  writeFile(rootPath() / "a", "a");
  writeFile(rootPath() / "b", "b");
  std::filesystem::create_symlink("nowhere", rootPath() / "dangling");
  EXPECT_EQ(operations.move(at({"a"}), at({"b"})).error(), FileAccessFailure(Case::alreadyExists{}));
  EXPECT_EQ(operations.move(at({"dangling"}), at({"c"})).error(), FileAccessFailure(Case::missing{}));
  ASSERT_TRUE(operations.move(at({"a"}), at({"c"})));
  EXPECT_EQ(readFile(rootPath() / "c"), "a");
  EXPECT_EQ(readFile(rootPath() / "b"), "b");
}

TEST_F(NodeOperationsTest, DeleteChecksContentsThenTrashesOrRemoves) {
  writeFile(rootPath() / "full" / ".DS_Store", "x");
  std::filesystem::create_directories(rootPath() / "empty");
  EXPECT_EQ(operations.remove(at({"full"}), false, false).error(), FileAccessFailure(Case::directoryNotEmpty{}));
  EXPECT_EQ(operations.remove(at({"absent"}), true, true).error(), FileAccessFailure(Case::missing{}));
  ASSERT_TRUE(operations.remove(at({"empty"}), true, false));
  EXPECT_FALSE(std::filesystem::exists(rootPath() / "empty"));

  ASSERT_TRUE(operations.remove(at({"full"}), false, true));
  EXPECT_FALSE(std::filesystem::exists(rootPath() / "full"));
  const auto trash = operations.trash.homeTrash();
  EXPECT_TRUE(std::filesystem::exists(trash / "files" / "full" / ".DS_Store")) << "recoverable from the trash";
  const auto info = readFile(trash / "info" / "full.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=/"), std::string::npos);
  EXPECT_NE(info.find("/root/full\n"), std::string::npos);

  // A second item of the same name gets a name of its own in the trash.
  writeFile(rootPath() / "full" / "other", "y");
  ASSERT_TRUE(operations.remove(at({"full"}), false, true));
  EXPECT_TRUE(std::filesystem::exists(trash / "files" / "full.2" / "other"));
}

TEST_F(NodeOperationsTest, PermanentDeleteOfALinkRemovesOnlyTheLink) {
  writeFile(rootPath() / "kept" / "file", "keep");
  std::filesystem::create_symlink("kept", rootPath() / "alias");
  ASSERT_TRUE(operations.remove(at({"alias"}), true, true));
  EXPECT_FALSE(std::filesystem::is_symlink(rootPath() / "alias"));
  EXPECT_EQ(readFile(rootPath() / "kept" / "file"), "keep");
}

TEST_F(NodeOperationsTest, StagedCopiesArePlacedWithoutReplacing) {
  writeFile(rootPath() / "report.pdf", "pdf");
  writeFile(rootPath() / "report 2.pdf", "taken");
  std::filesystem::create_directories(rootPath() / "folder");
  std::filesystem::create_symlink("report.pdf", rootPath() / "link");
  EXPECT_EQ(operations.stageCopy(at({"folder"})).error(), FileAccessFailure(Case::notAFile{}));
  EXPECT_EQ(operations.stageCopy(at({"link"})).error(), FileAccessFailure(Case::notAFile{}));

  auto staged = operations.stageCopy(at({"report.pdf"}));
  ASSERT_TRUE(staged);
  EXPECT_TRUE(staged->name().starts_with(".report.pdf.") && staged->name().ends_with(".tmp"));
  EXPECT_EQ(operations.placeWithoutReplacing(*staged, at({"report 2.pdf"})), FileResult<bool>(false));
  EXPECT_EQ(readFile(rootPath() / "report 2.pdf"), "taken");
  EXPECT_EQ(operations.placeWithoutReplacing(*staged, at({"report 3.pdf"})), FileResult<bool>(true));
  EXPECT_EQ(readFile(rootPath() / "report 3.pdf"), "pdf");

  auto another = operations.stageCopy(at({"report.pdf"}));
  ASSERT_TRUE(another);
  operations.discard(*another);
  EXPECT_EQ(namesIn(rootPath()), (std::vector<std::string>{"folder", "link", "report 2.pdf", "report 3.pdf",
                                                          "report.pdf"}));
}

// An item on another volume goes to that volume's ".Trash-<uid>"; one planted there beforehand as a
// link, or owned by someone else, is refused rather than handed this user's files.
TEST_F(NodeOperationsTest, APlantedVolumeTrashIsRefused) {
  const auto volume = outsidePath() / "volume";
  std::filesystem::create_directories(volume);
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a second volume needs root";
  if (std::system(("mount -t tmpfs -o size=4m tmpfs '" + volume.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs mount here";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { (void)std::system(("umount '" + at.string() + "'").c_str()); }
  } unmount{volume};
  const auto trashName = ".Trash-" + std::to_string(::getuid());
  const auto stolen = volume / "stolen";
  std::filesystem::create_directories(stolen);
  const Trash trash = operations.trash;
  const auto trashItem = [&](const std::string& name) {
    writeFile(volume / name, "mine");
    auto folder = platform::posix::open(volume, O_PATH | O_DIRECTORY);
    EXPECT_TRUE(folder);
    return trash.moveToTrash(folder->get(), name);
  };

  std::filesystem::create_directory_symlink(stolen, volume / trashName);
  auto throughLink = trashItem("a.txt");
  ASSERT_FALSE(throughLink);
  EXPECT_EQ(throughLink.error(), FileAccessFailure(Case::permissionDenied{}));
  EXPECT_TRUE(std::filesystem::is_empty(stolen));

  std::filesystem::remove(volume / trashName);
  std::filesystem::create_directories(volume / trashName / "files");
  ASSERT_EQ(::chown((volume / trashName).c_str(), 65534, 65534), 0);
  auto othersTrash = trashItem("b.txt");
  ASSERT_FALSE(othersTrash);
  EXPECT_EQ(othersTrash.error(), FileAccessFailure(Case::permissionDenied{}));
  EXPECT_TRUE(std::filesystem::is_empty(volume / trashName / "files"));

  std::filesystem::remove_all(volume / trashName);
  ASSERT_TRUE(trashItem("c.txt"));
  EXPECT_EQ(readFile(volume / trashName / "files" / "c.txt"), "mine");
  EXPECT_EQ(std::filesystem::status(volume / trashName).permissions(), std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace qv::files::test
