// Saving text at a revision through a hidden sibling.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FileService/AtomicWriter.h"
#include "FileServiceFixture.h"

namespace qv::files::test {
namespace {

namespace AccessCase = FileAccessFailureCase;
using domain::TextEncoding;

class AtomicWriterTest : public FileServiceTest {
 protected:
  bool hasTemporaryFiles() const {
    for (const auto& name : namesIn(rootPath()))
      if (name.ends_with(".tmp")) return true;
    return false;
  }
  AtomicWriter writer;
};

TEST_F(AtomicWriterTest, CreatesOnlyWhereNothingIsAndOverwritesOnlyAtTheSeenRevision) {
  auto first = writer.write("hi", at({"notes.txt"}), TextEncoding::utf16LittleEndian, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size, 6) << "the mark's two bytes count";
  EXPECT_EQ(writer.write("hi", at({"notes.txt"}), TextEncoding::utf8, std::nullopt).error(),
            FileAccessFailure(AccessCase::alreadyExists{}));

  auto stale = *first;
  stale.modifiedAt += std::chrono::milliseconds(1);
  EXPECT_EQ(writer.write("x", at({"notes.txt"}), TextEncoding::utf8, stale).error(),
            FileAccessFailure(AccessCase::revisionMismatch{*first}));

  auto second = writer.write("changed", at({"notes.txt"}), TextEncoding::utf8, *first);
  ASSERT_TRUE(second);
  EXPECT_EQ(readFile(rootPath() / "notes.txt"), "changed");
  EXPECT_EQ(second->size, 7);

  EXPECT_EQ(writer.write("x", at({"absent.txt"}), TextEncoding::utf8, *second).error(),
            FileAccessFailure(AccessCase::revisionMismatch{*second}));
  EXPECT_FALSE(std::filesystem::exists(rootPath() / "absent.txt"));
  EXPECT_FALSE(hasTemporaryFiles());
}

TEST_F(AtomicWriterTest, UnrepresentableTextChangesNothing) {
  EXPECT_EQ(writer.write("Привет", at({"a.txt"}), TextEncoding::ascii, std::nullopt).error(),
            FileAccessFailure(AccessCase::notTextual{}));
  EXPECT_EQ(writer.write("Привет", at({"a.txt"}), TextEncoding::isoLatin1, std::nullopt).error(),
            FileAccessFailure(AccessCase::notTextual{}));
  EXPECT_TRUE(namesIn(rootPath()).empty());
}

TEST_F(AtomicWriterTest, OverwriteKeepsModeAndWritesThroughALink) {
  writeFile(rootPath() / "secret.txt", "old");
  ::chmod((rootPath() / "secret.txt").c_str(), 0600);
  std::filesystem::create_symlink("secret.txt", rootPath() / "link.txt");
  auto seen = FileReader{}.attributes(at({"link.txt"}));
  ASSERT_TRUE(seen);
  // The link's own stamp is what a writer through the link must show.
  auto written = writer.write("new", at({"link.txt"}), TextEncoding::utf8, seen->revision());
  ASSERT_TRUE(written) << written.error().index();
  EXPECT_TRUE(std::filesystem::is_symlink(rootPath() / "link.txt"));
  EXPECT_EQ(readFile(rootPath() / "secret.txt"), "new");
  struct ::stat status {};
  ASSERT_EQ(::stat((rootPath() / "secret.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_FALSE(hasTemporaryFiles());
}

TEST_F(AtomicWriterTest, AMissingFolderFailsWithMissing) {
  EXPECT_EQ(writer.write("x", at({"no", "file.txt"}), TextEncoding::utf8, std::nullopt).error(),
            FileAccessFailure(AccessCase::missing{}));
}

}  // namespace
}  // namespace qv::files::test
