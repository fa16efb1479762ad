// Hostile archives unpacked into a staging folder: nothing is ever written outside it.
#include <gtest/gtest.h>

#include "ArchiveBuilder.h"
#include "FileService/ArchiveReader.h"
#include "FileServiceFixture.h"

namespace qv::files::test {
namespace {

namespace Case = ArchiveFailureCase;

class ArchiveEscapeTest : public FileServiceTest {
 protected:
  void SetUp() override {
    FileServiceTest::SetUp();
    writeFile(outsidePath() / "sibling" / "secret.txt", "outside");
    std::filesystem::create_directories(rootPath() / "stage");
  }
  // Everything outside the staging folder is as it was: the outside tree, and the workspace holds
  // only its archives and the staging folder.
  void expectContained(const std::vector<std::string>& archives) {
    EXPECT_EQ(namesIn(outsidePath()), (std::vector<std::string>{"root", "sibling"}));
    EXPECT_EQ(namesIn(outsidePath() / "sibling"), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(readFile(outsidePath() / "sibling" / "secret.txt"), "outside");
    auto expected = archives;
    expected.push_back("stage");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(rootPath()), expected);
  }
  ArchiveResult<ArchiveExtraction> extract(const char* name, std::int64_t budget = 1 << 20) {
    return ArchiveReader::extract(at({name}), at({"stage"}), budget, {});
  }
};

TEST_F(ArchiveEscapeTest, ClimbingAndAbsolutePathsStayBelowTheDestination) {
  const std::string absolute = (outsidePath() / "sibling" / "absolute.txt").string();
  writeArchive(rootPath() / "paths.tar", ArchiveKind::tar,
               {file("../escaped.txt", "x"), file("a/../../escaped.txt", "x"), file(absolute, "abs"),
                file("../sibling/secret.txt", "overwritten")});
  auto extracted = extract("paths.tar");
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->skipped, 3);
  auto components = *ArchiveReader::components(absolute);
  std::filesystem::path written = rootPath() / "stage";
  for (const auto& component : components) written /= component;
  EXPECT_EQ(readFile(written), "abs") << "an absolute entry is read as relative";
  expectContained({"paths.tar"});
}

TEST_F(ArchiveEscapeTest, AnArchiveReachingIntoAGitFolderPlacesNothing) {
  for (const auto* planted : {".git/hooks/post-checkout", "repo/.GIT/config", ".git"}) {
    SCOPED_TRACE(planted);
    writeArchive(rootPath() / "hook.tar", ArchiveKind::tar,
                 {file("readme.txt", "first"), file(planted, "#!/bin/sh\ntouch planted\n", 0755)});
    auto extracted = extract("hook.tar");
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(), ArchiveFailure(Case::io{EACCES}));
    EXPECT_TRUE(namesIn(rootPath() / "stage").empty());
  }
}

TEST_F(ArchiveEscapeTest, LinksOutOfTheDestinationAreRefusedAsTheTreeStands) {
  writeArchive(rootPath() / "links.tar", ArchiveKind::tar,
               {// A chain of links each harmless by its text: q2 is ".", q climbs through it, p through q.
                link("q2", "."), link("q", "q2/.."), link("p", "q/.."), file("p/escaped.txt", "x"),
                file("q/escaped.txt", "x"),
                // The same chain made in the other order: the ".." follows a name that does not exist yet.
                link("r", "r2/.."), link("r2", "."), file("r/escaped.txt", "x"),
                link("abs", (outsidePath() / "sibling").string()),
                file("abs/secret.txt", "overwritten"), link("up", "../sibling"), file("up/new.txt", "x"),
                // A link to an inside folder, then a file below the link: skipped, never written through it.
                folder("inside"), link("d", "inside"), file("d/f.txt", "x")});
  auto extracted = extract("links.tar");
  ASSERT_TRUE(extracted) << extracted.error().index();
  const auto stage = rootPath() / "stage";
  EXPECT_TRUE(std::filesystem::is_symlink(stage / "q2"));
  EXPECT_TRUE(std::filesystem::is_symlink(stage / "d"));
  for (const char* refused : {"q", "p", "r", "abs", "up"}) EXPECT_FALSE(std::filesystem::is_symlink(stage / refused)) << refused;
  EXPECT_FALSE(std::filesystem::exists(stage / "inside" / "f.txt"));
  EXPECT_FALSE(std::filesystem::exists(rootPath() / "escaped.txt"));
  expectContained({"links.tar"});
}

TEST_F(ArchiveEscapeTest, AHugeDeclaredEntryWritesNoMoreThanTheBudget) {
  constexpr std::int64_t declared = 3LL << 30;
  writeTarDeclaring(rootPath() / "huge.tar", "huge.bin", declared, std::string(2 << 20, 'h'));
  auto index = ArchiveReader::index(at({"huge.tar"}), 10);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->declaredBytes, declared);
  auto extracted = extract("huge.tar", 1 << 20);
  ASSERT_FALSE(extracted);
  EXPECT_TRUE(extracted.error() == ArchiveFailure(Case::outOfSpace{}) || extracted.error() == ArchiveFailure(Case::damaged{}));
  EXPECT_LE(std::filesystem::file_size(rootPath() / "stage" / "huge.bin"), 1u << 20);
  EXPECT_EQ(ArchiveReader::extractEntry({"huge.bin"}, at({"huge.tar"}), at({"stage", "one"}), 2LL << 30).error(),
            ArchiveFailure(Case::tooLarge{2LL << 30}));
  EXPECT_FALSE(std::filesystem::exists(rootPath() / "stage" / "one"));
  expectContained({"huge.tar"});
}

TEST_F(ArchiveEscapeTest, EncryptedEntriesAreListedButNeverExtracted) {
  writeArchive(rootPath() / "locked.zip", ArchiveKind::encryptedZip, {file("secret.txt", "hidden")});
  auto index = ArchiveReader::index(at({"locked.zip"}), 10);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->hasEncryptedEntries);
  EXPECT_EQ(extract("locked.zip").error(), ArchiveFailure(Case::encrypted{}));
  EXPECT_TRUE(namesIn(rootPath() / "stage").empty());
  EXPECT_EQ(ArchiveReader::extractEntry({"secret.txt"}, at({"locked.zip"}), at({"stage", "x"}), 100).error(),
            ArchiveFailure(Case::encrypted{}));
  expectContained({"locked.zip"});
}

}  // namespace
}  // namespace qv::files::test
