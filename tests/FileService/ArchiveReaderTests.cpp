// Listing and unpacking archives, hostile ones included.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ArchiveBuilder.h"
#include "FileService/ArchiveReader.h"
#include "FileServiceFixture.h"

namespace qv::files::test {
namespace {

namespace Case = ArchiveFailureCase;
using domain::FileKind;
using Components = std::vector<std::string>;

TEST(ArchiveReader, EntryPathsAreCutIntoComponents) {
  const struct {
    const char* path;
    std::optional<Components> expected;
  } cases[] = {{"/etc/hosts", Components{"etc", "hosts"}}, {"a//b/./c/", Components{"a", "b", "c"}},
               {"a/../b", std::nullopt},                   {"../x", std::nullopt},
               {"..", std::nullopt},                       {"./", std::nullopt},
               {"/", std::nullopt},                        {"a\\b", Components{"a\\b"}}};
  for (const auto& row : cases) EXPECT_EQ(ArchiveReader::components(row.path), row.expected) << row.path;
}

TEST(ArchiveReader, TextualLinkCheck) {
  const struct {
    Components link;
    const char* target;
    bool inside;
  } cases[] = {{{"l"}, "/tmp", false},      {{"l"}, "../x", false},         {{"sub", "l"}, "../x", true},
               {{"sub", "l"}, "../../x", false}, {{"l"}, "", true},           {{"l"}, "./a/./b/..", true}};
  for (const auto& row : cases) EXPECT_EQ(ArchiveReader::linkStaysInside(row.link, row.target), row.inside) << row.target;
}

TEST(ArchiveNaming, FolderNamesDropTheArchiveSuffix) {
  const struct {
    const char* name;
    std::int64_t attempt;
    const char* expected;
  } cases[] = {{"Photos.ZIP", 1, "Photos"}, {"site.tar.gz", 3, "site 3"},     {"a.tar.gz", 1, "a"},
               {"A.TGZ", 1, "A"},           {"x.gz", 1, "x"},                 {"plain", 1, "plain folder"},
               {".zip", 1, ".zip folder"},  {"notes.txt", 2, "notes.txt folder 2"}};
  for (const auto& row : cases) EXPECT_EQ(ArchiveNaming::folderName(row.name, row.attempt), row.expected) << row.name;
}

class ArchiveTest : public FileServiceTest {
 protected:
  FileLocation archive(const char* name = "a.tar.gz") const { return at({name}); }
  std::filesystem::path archivePath(const char* name = "a.tar.gz") const { return rootPath() / name; }
  static Components names(const std::vector<ArchiveEntry>& entries) {
    Components out;
    for (const auto& entry : entries) out.push_back(entry.name());
    return out;
  }
};

TEST_F(ArchiveTest, IndexLeavesOutClimbingPathsHardLinksAndDevices) {
  writeArchive(archivePath(), ArchiveKind::tarGz,
               {file("/etc/hosts", "127.0.0.1"),
                file("a/b/c.txt", "12345"),
                file("a/../b", "x"),
                file("../x", "x"),
                hardLink("hard", "a/b/c.txt"),
                special("device", AE_IFCHR),
                special("pipe", AE_IFIFO),
                file("file10", "1"),
                file("file2", "22"),
                folder("d")});
  auto index = ArchiveReader::index(archive(), 100);
  ASSERT_TRUE(index);
  EXPECT_EQ(names(*index->entries({})), (Components{"a", "d", "etc", "file2", "file10"}));
  EXPECT_EQ(names(*index->entries({"a"})), Components{"b"});
  EXPECT_EQ(names(*index->entries({"a", "b"})), Components{"c.txt"});
  EXPECT_EQ(index->entries({"nowhere"}), nullptr);
  EXPECT_EQ(index->skippedCount, 5);
  EXPECT_EQ(index->count, 8);
  EXPECT_EQ(index->declaredBytes, 9 + 5 + 1 + 2);
  EXPECT_FALSE(index->hasEncryptedEntries);
  EXPECT_FALSE(index->format.empty());
  EXPECT_EQ(index->entry({"a", "b", "c.txt"})->size, std::optional<std::int64_t>(5));
  EXPECT_EQ(index->entry({"d"})->size, std::nullopt);
}

TEST_F(ArchiveTest, HeaderLimitCountsLeftOutHeadersToo) {
  writeArchive(archivePath(), ArchiveKind::tar, {file("a", "1"), file("b", "2"), file("../c", "3")});
  EXPECT_TRUE(ArchiveReader::index(archive(), 3));
  EXPECT_EQ(ArchiveReader::index(archive(), 2).error(), ArchiveFailure(Case::tooManyEntries{2}));
  writeFile(rootPath() / "not.zip", "this is no archive at all, just text");
  EXPECT_EQ(ArchiveReader::index(at({"not.zip"}), 10).error(), ArchiveFailure(Case::notAnArchive{}));
  EXPECT_EQ(ArchiveReader::index(at({"absent.zip"}), 10).error(), ArchiveFailure(Case::missing{}));
}

TEST_F(ArchiveTest, ExplicitFolderEntriesReplaceImpliedOnesAndTheFirstDatedOneWins) {
  auto index = ArchiveIndex::make("tar",
                                  {{{"a", "f"}, FileKind::regular, 1, {}, false},
                                   {{"a"}, FileKind::directory, {}, qv::timestampFromMicroseconds(1'000'000), false},
                                   {{"a"}, FileKind::directory, {}, qv::timestampFromMicroseconds(2'000'000), false},
                                   {{"a", "f"}, FileKind::regular, 7, {}, true}},
                                  0);
  EXPECT_EQ(index.entry({"a"})->modifiedAt, qv::timestampFromMicroseconds(1'000'000));
  EXPECT_EQ(index.entry({"a", "f"})->size, std::optional<std::int64_t>(7)) << "the later duplicate wins";
  EXPECT_TRUE(index.hasEncryptedEntries);
  EXPECT_EQ(index.count, 2);
}

TEST_F(ArchiveTest, ExtractionCutsPermissionsAndCounts) {
  writeArchive(archivePath(), ArchiveKind::tarGz,
               {file("setuid", "x", 04755), file("private", "x", 0600), file("open", "x", 0666),
                file("exec", "x", 0711), folder("dir"), link("dir/link", "../open"),
                file("../evil", "x")});
  std::filesystem::create_directories(rootPath() / "stage");
  std::vector<std::int64_t> reported;
  auto extracted = ArchiveReader::extract(archive(), at({"stage"}), 1 << 20, [&](std::int64_t bytes) {
    reported.push_back(bytes);
    return true;
  });
  ASSERT_TRUE(extracted);
  EXPECT_EQ(*extracted, (ArchiveExtraction{5, 1, 4, 1}));
  EXPECT_EQ(reported.size(), 6u);
  const struct {
    const char* name;
    unsigned int mode;
  } modes[] = {{"setuid", 0755}, {"private", 0644}, {"open", 0644}, {"exec", 0755}};
  for (const auto& row : modes) {
    struct ::stat status {};
    ASSERT_EQ(::stat((rootPath() / "stage" / row.name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, row.mode) << row.name;
  }
  EXPECT_EQ(std::filesystem::read_symlink(rootPath() / "stage" / "dir" / "link"), "../open");
}

TEST_F(ArchiveTest, TheByteBudgetAndTheDeclaredSizesBoundEveryWrite) {
  std::filesystem::create_directories(rootPath() / "stage");
  writeArchive(archivePath(), ArchiveKind::tar, {file("five", "12345"), file("twenty", std::string(20, 'x'))});
  auto budget = ArchiveReader::extract(archive(), at({"stage"}), 10, {});
  EXPECT_EQ(budget.error(), ArchiveFailure(Case::outOfSpace{}));
  EXPECT_EQ(readFile(rootPath() / "stage" / "five"), "12345");
  EXPECT_EQ(std::filesystem::file_size(rootPath() / "stage" / "twenty"), 0u) << "nothing past the budget";

  auto stopped = ArchiveReader::extract(archive(), at({"stage"}), 1 << 20, [](std::int64_t) { return false; });
  EXPECT_EQ(stopped.error(), ArchiveFailure(Case::io{89}));
}

TEST_F(ArchiveTest, SingleEntryExtraction) {
  writeArchive(archivePath(), ArchiveKind::tarGz,
               {file("dup", "first"), file("dup", "second"), folder("folder"),
                link("link", "dup"), file("big", std::string(100, 'b'))});
  ASSERT_TRUE(ArchiveReader::extractEntry({"dup"}, archive(), at({"out"}), 1000));
  EXPECT_EQ(readFile(rootPath() / "out"), "first");
  EXPECT_EQ(ArchiveReader::extractEntry({"folder"}, archive(), at({"x"}), 1000).error(), ArchiveFailure(Case::missing{}));
  EXPECT_EQ(ArchiveReader::extractEntry({"link"}, archive(), at({"x"}), 1000).error(), ArchiveFailure(Case::missing{}));
  EXPECT_EQ(ArchiveReader::extractEntry({"absent"}, archive(), at({"x"}), 1000).error(), ArchiveFailure(Case::missing{}));
  EXPECT_EQ(ArchiveReader::extractEntry({"big"}, archive(), at({"x"}), 99).error(), ArchiveFailure(Case::tooLarge{99}));
  EXPECT_FALSE(std::filesystem::exists(rootPath() / "x"));

  writeTarDeclaring(rootPath() / "cut.tar", "cut", 4096, "only a little");
  EXPECT_EQ(ArchiveReader::extractEntry({"cut"}, at({"cut.tar"}), at({"y"}), 1 << 20).error(),
            ArchiveFailure(Case::damaged{}));
  EXPECT_FALSE(std::filesystem::exists(rootPath() / "y")) << "a failed entry leaves no file";
}

}  // namespace
}  // namespace qv::files::test
