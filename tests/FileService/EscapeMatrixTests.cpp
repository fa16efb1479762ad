// Every primitive kept inside the workspace root: malformed components, links out of the root, a link
// swapped in while operations run, look-alike names, and refusals seen by an unprivileged user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "FileService/AtomicWriter.h"
#include "FileService/DirectoryEnumeration.h"
#include "FileService/NodeOperations.h"
#include "FileServiceFixture.h"

namespace qv::files::test {
namespace {

namespace Case = FileAccessFailureCase;
using domain::FileKind;
using domain::TextEncoding;

class EscapeMatrixTest : public FileServiceTest {
 protected:
  void SetUp() override {
    FileServiceTest::SetUp();
    operations.trash = Trash(outsidePath() / "trash-home" / "Trash");
    writeFile(outsidePath() / "sibling" / "secret.txt", "outside");
    writeFile(rootPath() / "inside.txt", "inside");
    std::filesystem::create_symlink("/etc", rootPath() / "etc");
    std::filesystem::create_symlink("../sibling", rootPath() / "sibling");
    std::filesystem::create_symlink(outsidePath() / "sibling" / "secret.txt", rootPath() / "absolute.txt");
  }

  // Runs every primitive on `location` and expects each to be refused as outside the workspace.
  void expectAllRefused(const FileLocation& location, const std::string& label) {
    const FileAccessFailure outside = Case::outsideWorkspace{};
    // The reader looks at a final link itself first and refuses it as no regular file.
    auto read = FileReader{}.readText(location, 1 << 20);
    ASSERT_FALSE(read) << label;
    EXPECT_TRUE(read.error() == outside || read.error() == FileAccessFailure(Case::notAFile{})) << label;
    EXPECT_EQ(AtomicWriter{}.write("x", location, TextEncoding::utf8, std::nullopt).error(), outside) << label;
    EXPECT_EQ(operations.create(location, FileKind::regular).error(), outside) << label;
    EXPECT_EQ(operations.create(location, FileKind::directory).error(), outside) << label;
    EXPECT_EQ(operations.move(location, at({"moved"})).error(), outside) << label;
    EXPECT_EQ(operations.move(at({"inside.txt"}), location).error(), outside) << label;
    EXPECT_EQ(operations.remove(location, true, true).error(), outside) << label;
    EXPECT_EQ(operations.remove(location, false, true).error(), outside) << label;
    EXPECT_EQ(enumerateDirectory(location).error(), EnumerationFailure(EnumerationFailureCase::outsideWorkspace{}))
        << label;
  }

  void expectOutsideUntouched() {
    EXPECT_EQ(readFile(outsidePath() / "sibling" / "secret.txt"), "outside");
    EXPECT_EQ(namesIn(outsidePath() / "sibling"), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(readFile(rootPath() / "inside.txt"), "inside");
  }

  NodeOperations operations;
};

TEST_F(EscapeMatrixTest, MalformedComponentsAndLinksOutAreRefusedByEveryPrimitive) {
  const struct {
    const char* label;
    std::vector<std::string> components;
  } cases[] = {
      {"parent component", {"..", "sibling", "secret.txt"}},
      {"dot component", {".", "inside.txt"}},
      {"empty component", {"", "inside.txt"}},
      {"absolute path as a component", {"/etc/passwd"}},
      {"slash inside a component", {"a/../../sibling/secret.txt"}},
      {"NUL inside a component", {std::string("inside.txt\0x", 12)}},
      {"link to /etc", {"etc", "passwd"}},
      {"link to /etc itself", {"etc"}},
      {"link to a sibling folder", {"sibling", "secret.txt"}},
      {"link to a new name in a sibling folder", {"sibling", "new.txt"}},
      {"absolute link to a file outside", {"absolute.txt"}},
  };
  for (const auto& row : cases) expectAllRefused(at(row.components), row.label);
  expectOutsideUntouched();
}

TEST_F(EscapeMatrixTest, StagingAndPlacingStayInside) {
  EXPECT_EQ(operations.stageCopy(at({"absolute.txt"})).error(), FileAccessFailure(Case::notAFile{}));
  EXPECT_EQ(operations.stageCopy(at({"sibling", "secret.txt"})).error(), FileAccessFailure(Case::outsideWorkspace{}));
  auto staged = operations.stageCopy(at({"inside.txt"}));
  ASSERT_TRUE(staged);
  EXPECT_EQ(operations.placeWithoutReplacing(*staged, at({"sibling", "copy.txt"})).error(),
            FileAccessFailure(Case::outsideWorkspace{}));
  operations.discard(at({"sibling"}));
  EXPECT_FALSE(std::filesystem::is_symlink(rootPath() / "sibling")) << "discarding a link removes the link only";
  operations.discard(*staged);
  expectOutsideUntouched();
}

// A folder inside the root is swapped with a link to the outside as fast as possible while the
// primitives run on a file below it: whatever interleaving the kernel sees, nothing outside changes.
TEST_F(EscapeMatrixTest, ALinkSwappedInDuringOperationsNeverLeadsOut) {
  std::filesystem::create_directories(rootPath() / "real");
  writeFile(rootPath() / "real" / "secret.txt", "inside copy");
  std::filesystem::create_symlink(outsidePath() / "sibling", rootPath() / "swap-link");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    const auto folder = rootPath() / "folder";
    while (!stop) {
      std::error_code ignored;
      std::filesystem::rename(rootPath() / "real", folder, ignored);
      std::filesystem::rename(folder, rootPath() / "real", ignored);
      std::filesystem::rename(rootPath() / "swap-link", folder, ignored);
      std::filesystem::rename(folder, rootPath() / "swap-link", ignored);
    }
  });
  AtomicWriter writer;
  for (int round = 0; round < 2000; ++round) {
    (void)writer.write("overwritten", at({"folder", "secret.txt"}), TextEncoding::utf8, std::nullopt);
    (void)writer.write("new", at({"folder", "new.txt"}), TextEncoding::utf8, std::nullopt);
    (void)operations.create(at({"folder", "made"}), FileKind::directory);
    (void)operations.remove(at({"folder", "secret.txt"}), true, true);
    (void)operations.move(at({"folder", "secret.txt"}), at({"taken.txt"}));
    auto read = FileReader{}.readText(at({"folder", "secret.txt"}), 100);
    if (read) {
      EXPECT_NE(read->text, "outside") << "read through a swapped-in link";
    }
  }
  stop = true;
  swapper.join();
  expectOutsideUntouched();
}

TEST_F(EscapeMatrixTest, NormalizationTwinsAreDistinctNames) {
  const std::string composed = "caf\xC3\xA9.txt";     // é as one code point
  const std::string decomposed = "cafe\xCC\x81.txt";  // e + combining acute
  writeFile(rootPath() / composed, "composed");
  auto read = FileReader{}.readText(at({composed}), 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "composed");
  EXPECT_EQ(FileReader{}.readText(at({decomposed}), 100).error(), FileAccessFailure(Case::missing{}));
  ASSERT_TRUE(AtomicWriter{}.write("decomposed", at({decomposed}), TextEncoding::utf8, std::nullopt));
  EXPECT_EQ(readFile(rootPath() / composed), "composed");
  EXPECT_EQ(readFile(rootPath() / decomposed), "decomposed");
}

// Root ignores mode bits, so the refusals run in a child that gave up root for "nobody".
TEST_F(EscapeMatrixTest, ModeBitsRefuseAnUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  ::chmod(outsidePath().c_str(), 0755);
  ::chmod(rootPath().c_str(), 0755);
  writeFile(rootPath() / "unreadable.txt", "x");
  ::chmod((rootPath() / "unreadable.txt").c_str(), 0000);
  std::filesystem::create_directories(rootPath() / "closed");
  ::chmod((rootPath() / "closed").c_str(), 0000);
  std::filesystem::create_directories(rootPath() / "readonly");
  ::chmod((rootPath() / "readonly").c_str(), 0555);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(100);
    const FileAccessFailure denied = Case::permissionDenied{};
    int failures = 0;
    if (FileReader{}.readText(at({"unreadable.txt"}), 100).error() != denied) failures |= 1;
    if (enumerateDirectory(at({"closed"})).error() != EnumerationFailure(EnumerationFailureCase::permissionDenied{}))
      failures |= 2;
    if (operations.create(at({"readonly", "folder"}), FileKind::directory).error() != denied) failures |= 4;
    if (AtomicWriter{}.write("x", at({"readonly", "new.txt"}), TextEncoding::utf8, std::nullopt).error() != denied)
      failures |= 8;
    if (operations.create(at({"readonly", "file"}), FileKind::regular).error() != FileAccessFailure(Case::io{512}))
      failures |= 16;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit mask of the checks that failed";
  ::chmod((rootPath() / "closed").c_str(), 0755);
  EXPECT_TRUE(namesIn(rootPath() / "readonly").empty());
}

}  // namespace
}  // namespace qv::files::test
