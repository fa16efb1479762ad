// Every way a device's path could reach outside its shared folder, each tried against a real tree with
// a sibling folder beside it: nothing outside is ever read or written. Permission failures are tried in
// a child that runs without root's rights.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "AgentCore/files/FileServiceFixture.h"

namespace qv::agent::testing {
namespace {

using wire::MessageType;

// A policy with a read-only folder below a writable root.
class FileEscapeTest : public FileServiceFixture {
 protected:
  domain::AccessPolicy policy() const override {
    return domain::AccessPolicy::build(domain::AccessMode::readWrite,
                                       {*domain::AccessRule::fromPath("locked", domain::AccessMode::readOnly)});
  }
  void SetUp() override {
    fs::create_directories(base() / "root");
    writeText(root() / "inside.txt", "inside");
    writeText(root() / "locked/kept.txt", "kept");
    fs::create_symlink("/etc", root() / "etc-link");
    fs::create_symlink("../outside", root() / "sibling-link");
    fs::create_symlink(outside() / "secret.txt", root() / "secret-link");
    fs::create_symlink("locked", root() / "locked-alias");
    FileServiceFixture::SetUp();
  }
};

TEST_F(FileEscapeTest, NoPathLeadsOutside) {
  const auto before = snapshot(outside());
  const std::string nul = std::string(R"("a)") + "\\u0000" + R"(b")";
  const struct {
    MessageType type;
    std::string fields;
    std::string code;
  } rows[] = {
      {MessageType::readFile, R"("path":"../outside/secret.txt","maxBytes":100)", "OUTSIDE_WORKSPACE"},
      {MessageType::readFile, R"("path":"a/../../outside/secret.txt","maxBytes":100)", "OUTSIDE_WORKSPACE"},
      {MessageType::readFile, R"("path":"/etc/passwd","maxBytes":100000)", "OUTSIDE_WORKSPACE"},
      {MessageType::readFile, R"("path":)" + nul + R"(,"maxBytes":100)", "OUTSIDE_WORKSPACE"},
      {MessageType::readFile, R"("path":"etc-link/passwd","maxBytes":100000)", "OUTSIDE_WORKSPACE"},
      {MessageType::readFile, R"("path":"sibling-link/secret.txt","maxBytes":100)", "OUTSIDE_WORKSPACE"},
      {MessageType::readFile, R"("path":"secret-link","maxBytes":100)", "OUTSIDE_WORKSPACE"},
      {MessageType::listDirectory, R"("path":"etc-link","limit":10)", "OUTSIDE_WORKSPACE"},
      {MessageType::listDirectory, R"("path":"..","limit":10)", "OUTSIDE_WORKSPACE"},
      {MessageType::writeFile,
       R"("path":"sibling-link/secret.txt","text":"x","encoding":"utf8","expectedRevision":{"modifiedAt":0,"size":7},"token":"")",
       "OUTSIDE_WORKSPACE"},
      {MessageType::createItem, R"("path":"sibling-link/made.txt","kind":"regular","token":"")", "OUTSIDE_WORKSPACE"},
      {MessageType::createItem, R"("path":"../outside/made.txt","kind":"regular","token":"")", "OUTSIDE_WORKSPACE"},
      {MessageType::renameItem, R"("fromPath":"inside.txt","toPath":"sibling-link/moved.txt","token":"")",
       "OUTSIDE_WORKSPACE"},
      {MessageType::renameItem, R"("fromPath":"sibling-link/secret.txt","toPath":"stolen.txt","token":"")",
       "OUTSIDE_WORKSPACE"},
      {MessageType::deleteItem, R"("path":"sibling-link/secret.txt","permanently":true,"includingContents":true,"token":"")",
       "OUTSIDE_WORKSPACE"},
      {MessageType::duplicateItem, R"("path":"sibling-link/secret.txt","token":"")", "OUTSIDE_WORKSPACE"},
      {MessageType::watchDirectory, R"("path":"sibling-link")", "OUTSIDE_WORKSPACE"},
      // Writable root, read-only folder below it: reached directly or through a link inside.
      {MessageType::createItem, R"("path":"locked/new.txt","kind":"regular","token":"")", "READ_ONLY_WORKSPACE"},
      {MessageType::createItem, R"("path":"locked-alias/new.txt","kind":"regular","token":"")", "READ_ONLY_WORKSPACE"},
      {MessageType::deleteItem, R"("path":"locked/kept.txt","permanently":true,"includingContents":false,"token":"")",
       "READ_ONLY_WORKSPACE"},
      {MessageType::renameItem, R"("fromPath":"locked/kept.txt","toPath":"free.txt","token":"")", "READ_ONLY_WORKSPACE"},
      {MessageType::duplicateItem, R"("path":"locked/kept.txt","token":"")", "READ_ONLY_WORKSPACE"},
  };
  for (const auto& row : rows) EXPECT_EQ(code(row.type, with(row.fields)), row.code) << row.fields;
  EXPECT_EQ(snapshot(outside()), before);
  EXPECT_EQ(readText(root() / "locked/kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(root() / "locked/new.txt"));
  EXPECT_FALSE(fs::exists(root() / "stolen.txt"));
  // Not even a staging file of the refused duplicate was written there.
  EXPECT_EQ(std::distance(fs::directory_iterator(root() / "locked"), fs::directory_iterator()), 1);

  // A read-only part is still readable, and says so.
  auto kept = answer<contracts::FileContentDTO>(MessageType::readFile, with(R"("path":"locked/kept.txt","maxBytes":100)"));
  EXPECT_EQ(kept.text, "kept");
  EXPECT_EQ(kept.accessMode, contracts::AccessModeDTO::readOnly);
}

TEST_F(FileEscapeTest, UnicodeTwinsAreDifferentNames) {
  const std::string composed = "caf\xc3\xa9.txt";     // é as one code point
  const std::string decomposed = "cafe\xcc\x81.txt";  // e and a combining acute accent
  writeText(root() / composed, "composed");
  auto read = answer<contracts::FileContentDTO>(MessageType::readFile, with(R"("path":")" + composed + R"(","maxBytes":100)"));
  EXPECT_EQ(read.text, "composed");
  EXPECT_EQ(code(MessageType::readFile, with(R"("path":")" + decomposed + R"(","maxBytes":100)")), "NOT_FOUND");
  // Creating the twin makes a second file; the first keeps its contents.
  EXPECT_EQ(code(MessageType::createItem, with(R"("path":")" + decomposed + R"(","kind":"regular","token":"")")), "OK");
  EXPECT_EQ(readText(root() / composed), "composed");
  EXPECT_TRUE(fs::exists(root() / decomposed));
}

// A guard that sees no links at all: its check passes for a path through a link, as when the link is
// swapped in after the check. The open beneath the root's descriptor must still refuse it.
class BlindProbe final : public files::FileSystemProbing {
 public:
  bool exists(const fs::path& path) const override { return fs::exists(fs::symlink_status(path)); }
  bool isDirectory(const fs::path& path) const override { return fs::is_directory(path); }
  fs::path resolvingSymlinks(const fs::path& path) const override { return path.lexically_normal(); }
};

class SwappedLinkTest : public FileEscapeTest {
 protected:
  FileService::Parts parts() override {
    auto parts = FileEscapeTest::parts();
    parts.guardian = std::make_shared<const PathGuard>(std::make_shared<BlindProbe>());
    return parts;
  }
};

TEST_F(SwappedLinkTest, TheOpenBeneathTheRootRefusesWhatTheCheckMissed) {
  const auto before = snapshot(outside());
  EXPECT_EQ(code(MessageType::readFile, with(R"("path":"sibling-link/secret.txt","maxBytes":100)")), "OUTSIDE_WORKSPACE");
  EXPECT_EQ(code(MessageType::readFile, with(R"("path":"etc-link/passwd","maxBytes":100000)")), "OUTSIDE_WORKSPACE");
  EXPECT_EQ(code(MessageType::listDirectory, with(R"("path":"sibling-link","limit":10)")), "OUTSIDE_WORKSPACE");
  EXPECT_EQ(code(MessageType::createItem, with(R"("path":"sibling-link/made.txt","kind":"regular","token":"")")),
            "OUTSIDE_WORKSPACE");
  EXPECT_NE(code(MessageType::deleteItem,
                 with(R"("path":"sibling-link/secret.txt","permanently":true,"includingContents":true,"token":"")")),
            "OK");
  EXPECT_NE(code(MessageType::renameItem, with(R"("fromPath":"sibling-link/secret.txt","toPath":"x.txt","token":"")")),
            "OK");
  EXPECT_EQ(snapshot(outside()), before);
}

// Runs only in the unprivileged child that the test below starts.
TEST_F(FileEscapeTest, PermissionDeniedWithoutRootRights) {
  if (geteuid() == 0) GTEST_SKIP() << "runs in an unprivileged child";
  fs::create_directories(root() / "closed");
  writeText(root() / "closed/inner.txt", "x");
  writeText(root() / "unreadable.txt", "x");
  fs::permissions(root() / "unreadable.txt", fs::perms::none);
  fs::permissions(root() / "closed", fs::perms::none);
  EXPECT_EQ(code(MessageType::listDirectory, with(R"("path":"closed","limit":10)")), "PERMISSION_DENIED");
  // Inside a folder that cannot be searched nothing can be judged: refused, never taken as written.
  EXPECT_EQ(code(MessageType::readFile, with(R"("path":"closed/inner.txt","maxBytes":10)")),
            "OUTSIDE_WORKSPACE");
  EXPECT_EQ(code(MessageType::readFile, with(R"("path":"unreadable.txt","maxBytes":10)")), "PERMISSION_DENIED");
  // A folder the user may read but not change.
  writeText(root() / "sealed/inner.txt", "x");
  fs::permissions(root() / "sealed", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(code(MessageType::createItem, with(R"("path":"sealed/new","kind":"directory","token":"")")),
            "PERMISSION_DENIED");
  EXPECT_EQ(code(MessageType::deleteItem,
                 with(R"("path":"sealed/inner.txt","permanently":true,"includingContents":false,"token":"")")),
            "PERMISSION_DENIED");
  EXPECT_EQ(readText(root() / "sealed/inner.txt"), "x");
  fs::permissions(root() / "sealed", fs::perms::owner_all);
  fs::permissions(root() / "closed", fs::perms::owner_all);
}

TEST(FileEscapePrivileges, PermissionCasesPassInAChildWithoutRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: the case runs directly";
  char self[4096] = {};
  const auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  // The child writes its temporary tree where any user may.
  const std::string command = std::string("TMPDIR=/tmp setpriv --reuid=65534 --regid=65534 --clear-groups ") + self +
                              " --gtest_filter=FileEscapeTest.PermissionDeniedWithoutRootRights > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace qv::agent::testing
