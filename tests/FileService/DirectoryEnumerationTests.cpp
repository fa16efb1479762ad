// Reading a folder whole and its order.
#include <gtest/gtest.h>

#include "FileService/DirectoryEnumeration.h"
#include "FileServiceFixture.h"

namespace qv::files::test {
namespace {

namespace EnumerationCase = EnumerationFailureCase;
using domain::FileKind;

using DirectoryEnumerationTest = FileServiceTest;

std::vector<std::string> names(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

TEST_F(DirectoryEnumerationTest, FoldersFirstThenNamesCaseInsensitiveAndNumeric) {
  std::filesystem::create_directories(rootPath() / "b");
  std::filesystem::create_directories(rootPath() / "target");
  writeFile(rootPath() / "a.txt", "");
  writeFile(rootPath() / "B.txt", "12");
  writeFile(rootPath() / "file10", "");
  writeFile(rootPath() / "file9", "");
  writeFile(rootPath() / ".git", "");
  std::filesystem::create_symlink("target", rootPath() / "c");
  auto listed = enumerateDirectory(at({}));
  ASSERT_TRUE(listed);
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"b", "target", ".git", "a.txt", "B.txt", "c", "file9", "file10"}));
  const auto& folder = (*listed)[0];
  EXPECT_EQ(folder.kind, FileKind::directory);
  EXPECT_EQ(folder.size, std::nullopt);
  const auto& empty = (*listed)[3];
  EXPECT_EQ(empty.size, std::optional<std::int64_t>(0));
  const auto& link = (*listed)[5];
  EXPECT_EQ(link.kind, FileKind::symlink);
  EXPECT_TRUE(link.isSymbolicLink);
  EXPECT_EQ(link.size, std::optional<std::int64_t>(6)) << "the link's own size";
}

TEST_F(DirectoryEnumerationTest, FailuresAndLinkedFolders) {
  writeFile(rootPath() / "file", "");
  writeFile(rootPath() / "real" / "inside", "");
  std::filesystem::create_symlink("real", rootPath() / "alias");
  std::filesystem::create_directories(rootPath() / "empty");
  EXPECT_EQ(enumerateDirectory(at({"file"})).error(), EnumerationFailure(EnumerationCase::notDirectory{}));
  EXPECT_EQ(enumerateDirectory(at({"absent"})).error(), EnumerationFailure(EnumerationCase::missing{}));
  EXPECT_EQ(enumerateDirectory(at({"empty"})), (std::expected<std::vector<DirectoryEntry>, EnumerationFailure>{}));
  auto viaLink = enumerateDirectory(at({"alias"}));
  ASSERT_TRUE(viaLink);
  EXPECT_EQ(names(*viaLink), std::vector<std::string>{"inside"});
}

}  // namespace
}  // namespace qv::files::test
