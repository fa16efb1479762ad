// The path guard on a real temporary tree: normalisation, the escape matrix, and access rules on both
// the lexical and the link-resolved path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AgentCore/workspaces/PathGuard.h"
#include "FileService/RootFolder.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
namespace Case = domain::WorkspaceErrorCase;
using domain::AccessMode;
using domain::AccessPolicy;
using domain::AccessRule;
using Rejection = domain::PathNormalizer::Rejection;

class PathGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(rootPath() / "docs");
    fs::create_directories(rootPath() / "src");
    fs::create_directories(outside() / "sibling");
    std::ofstream(rootPath() / "src" / "main.c") << "int main;";
  }
  fs::path outside() const { return temporary_.path(); }
  fs::path rootPath() const { return fs::canonical(temporary_.path()) / "root"; }
  PathGuard::Root root(AccessPolicy policy = AccessPolicy::readWrite) const {
    return PathGuard::Root{workspace_, rootPath(), std::move(policy)};
  }
  void link(const fs::path& target, const std::string& name) const { fs::create_symlink(target, rootPath() / name); }

  domain::WorkspaceID workspace_{qv::Uuid::random()};
  PathGuard guard_{std::make_shared<files::SystemFileSystem>()};

 private:
  qv::test::TemporaryFolder temporary_;
};

TEST_F(PathGuardTest, NormalisesTextAndKeepsTheLexicalPath) {
  link(rootPath() / "src", "code");
  struct Row {
    std::string text;
    std::vector<std::string> components;
  };
  for (const auto& row : std::vector<Row>{{"", {}},
                                          {"a/./b//c/", {"a", "b", "c"}},
                                          {"a/../b", {"b"}},
                                          {"code/main.c", {"code", "main.c"}},
                                          {"new/dir/file", {"new", "dir", "file"}}}) {
    auto path = guard_.resolve(row.text, root(), false);
    ASSERT_TRUE(path) << row.text;
    EXPECT_EQ(path->components, row.components) << row.text;
    EXPECT_EQ(path->workspace, workspace_);
  }
}

// Every way out, for reading and for writing; nothing outside is touched by asking.
TEST_F(PathGuardTest, EscapeMatrix) {
  link("/etc", "etc");
  link(outside() / "sibling", "sibling");
  link("../../", "up");
  link(outside() / "sibling" / "missing", "dangling");
  link("loop-b", "loop-a");
  link("loop-a", "loop-b");
  // NFC/NFD twins are two names here: the precomposed one is a folder, the decomposed one leads out.
  fs::create_directories(rootPath() / "caf\xC3\xA9");
  link(outside() / "sibling", "cafe\xCC\x81");
  struct Row {
    std::string text;
    domain::WorkspaceError error;
  };
  const std::vector<Row> rows{
      {"..", Case::malformedPath{Rejection::escapesRoot}},
      {"a/../../x", Case::malformedPath{Rejection::escapesRoot}},
      {"/etc/passwd", Case::malformedPath{Rejection::absolutePath}},
      {std::string("a\0b", 3), Case::malformedPath{Rejection::nullByte}},
      {"etc/passwd", Case::outsideWorkspace{}},
      {"etc", Case::outsideWorkspace{}},
      {"sibling/x", Case::outsideWorkspace{}},
      {"sibling/new/deeper", Case::outsideWorkspace{}},
      {"up/root/src", Case::outsideWorkspace{}},
      {"dangling", Case::outsideWorkspace{}},
      {"dangling/x", Case::outsideWorkspace{}},
      {"loop-a/x", Case::outsideWorkspace{}},
      {"cafe\xCC\x81/x", Case::outsideWorkspace{}},
  };
  auto before = std::distance(fs::directory_iterator(outside() / "sibling"), {});
  for (bool forWriting : {false, true}) {
    for (const auto& row : rows) {
      auto path = guard_.resolve(row.text, root(), forWriting);
      ASSERT_FALSE(path) << row.text;
      EXPECT_EQ(path.error(), row.error) << row.text << " writing " << forWriting;
    }
  }
  EXPECT_TRUE(guard_.resolve("caf\xC3\xA9/x", root(), true));
  link("new-inside", "pending");
  EXPECT_EQ(guard_.resolve("pending/x", root(), true)->components, (std::vector<std::string>{"pending", "x"}));
  EXPECT_FALSE(guard_.allowsWriting({workspace_, {"sibling", "x"}}, root()));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside() / "sibling"), {}), before);
}

// The guard's answer is a snapshot; the open beneath the root is what holds when a folder is swapped
// for a link to the outside after the check.
TEST_F(PathGuardTest, LinkSwappedInAfterTheCheckCannotLeadOut) {
  fs::create_directories(rootPath() / "work");
  auto path = guard_.resolve("work/out.txt", root(), true);
  ASSERT_TRUE(path);
  fs::remove(rootPath() / "work");
  link(outside() / "sibling", "work");
  auto folder = files::RootFolder::open(rootPath());
  ASSERT_TRUE(folder);
  auto opened = files::FileLocation{*folder, path->components}.open(O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), files::FileAccessFailure{files::FileAccessFailureCase::outsideWorkspace{}});
  EXPECT_FALSE(fs::exists(outside() / "sibling" / "out.txt"));
  EXPECT_EQ(guard_.resolve("work/out.txt", root(), true).error(), domain::WorkspaceError{Case::outsideWorkspace{}});
}

TEST_F(PathGuardTest, AccessRulesApplyToTheLexicalAndTheResolvedPath) {
  auto readOnlyDocs = AccessPolicy::build(AccessMode::readWrite, {*AccessRule::fromPath("docs", AccessMode::readOnly)});
  auto writableDocs = AccessPolicy::build(AccessMode::readOnly, {*AccessRule::fromPath("docs", AccessMode::readWrite)});
  link(rootPath() / "docs", "out");
  link(rootPath() / "src", "docs/into-src");
  struct Row {
    AccessPolicy policy;
    std::string text;
    bool writable;
  };
  for (const auto& row : std::vector<Row>{{writableDocs, "docs/a.txt", true},
                                          {writableDocs, "docs", true},
                                          {writableDocs, "a.txt", false},
                                          {writableDocs, "", false},
                                          {writableDocs, "docs/into-src/x", false},
                                          {readOnlyDocs, "out/x", false},
                                          {readOnlyDocs, "docs/x", false},
                                          {readOnlyDocs, "src/x", true},
                                          {readOnlyDocs, "", true}}) {
    auto written = guard_.resolve(row.text, root(row.policy), true);
    EXPECT_EQ(written.has_value(), row.writable) << row.text;
    if (!written) {
      EXPECT_EQ(written.error(), domain::WorkspaceError{Case::readOnly{workspace_}}) << row.text;
    }
    EXPECT_TRUE(guard_.resolve(row.text, root(row.policy), false)) << "reading " << row.text;
    auto path = domain::WorkspacePath{workspace_, *domain::PathNormalizer::normalize(row.text)};
    EXPECT_EQ(guard_.allowsWriting(path, root(row.policy)), row.writable) << row.text;
  }
}

TEST_F(PathGuardTest, RootGoneAndWorkspaceComponents) {
  link(outside() / "sibling", "sib");
  fs::create_symlink(rootPath() / "src", outside() / "into");
  fs::create_directories(outside() / "root2");
  EXPECT_EQ(guard_.workspaceComponents(rootPath(), root()), std::vector<std::string>{});
  EXPECT_EQ(guard_.workspaceComponents(outside() / "into" / "main.c", root()),
            (std::vector<std::string>{"src", "main.c"}));
  EXPECT_EQ(guard_.workspaceComponents(outside() / "root2", root()), std::nullopt);
  EXPECT_EQ(guard_.workspaceComponents(rootPath() / "sib", root()), std::nullopt);
  EXPECT_EQ(root().location({workspace_, {"a", "b"}}), rootPath() / "a" / "b");

  fs::remove_all(rootPath());
  EXPECT_EQ(guard_.resolve("src", root(), false).error(), domain::WorkspaceError{Case::rootUnavailable{workspace_}});
  EXPECT_EQ(guard_.resolve("..", root(), false).error(),
            domain::WorkspaceError{Case::malformedPath{Rejection::escapesRoot}})
      << "the text is judged before the file system is asked";
}

// Deleting, trashing, moving or extracting onto a place changes everything below it: a read-only rule
// there holds the whole place, two and three levels down, under its own spelling or through a link.
TEST_F(PathGuardTest, ChangingTheTreeRefusesAPlaceWithAReadOnlyRuleBelow) {
  std::vector<AccessRule> rules{*AccessRule::fromPath("docs/contracts", AccessMode::readOnly),
                                *AccessRule::fromPath("a/b/c", AccessMode::readOnly),
                                *AccessRule::fromPath("a/b/c/drafts", AccessMode::readWrite)};
  const auto policy = AccessPolicy::build(AccessMode::readWrite, rules);
  fs::create_directories(rootPath() / "docs/contracts");
  fs::create_directories(rootPath() / "a/b/c/drafts");
  link(rootPath() / "docs", "alias");
  struct Row {
    std::string text;
    bool changeable;
  };
  for (const auto& row : std::vector<Row>{{"docs", false},
                                          {"alias", false},
                                          {"a", false},
                                          {"a/b", false},
                                          {"", false},
                                          {"docs/contracts", false},
                                          {"docs/contracts/x", false},
                                          {"a/b/c/drafts", true},
                                          {"a/b/d", true},
                                          {"docs/notes.txt", true},
                                          {"src", true},
                                          {"new/contracts", true}}) {
    auto changed = guard_.resolve(row.text, root(policy), PathGuard::Use::changingTree);
    EXPECT_EQ(changed.has_value(), row.changeable) << row.text;
    if (!changed) {
      EXPECT_EQ(changed.error(), domain::WorkspaceError{Case::readOnly{workspace_}}) << row.text;
    }
  }
  // Writing a folder itself (a new file in "docs") stays allowed: nothing below it changes.
  EXPECT_TRUE(guard_.resolve("docs", root(policy), PathGuard::Use::writing));
  EXPECT_TRUE(guard_.resolve("a/b", root(policy), PathGuard::Use::writing));
}

// A path the kernel will not look at (longer than it takes) cannot be judged by its written tail.
TEST_F(PathGuardTest, APlaceThatCannotBeLookedAtIsOutside) {
  std::string longText = "src";
  while (longText.size() < 4200) longText += "/" + std::string(200, 'n');
  for (auto use : {PathGuard::Use::reading, PathGuard::Use::writing}) {
    auto path = guard_.resolve(longText, root(), use);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), domain::WorkspaceError{Case::outsideWorkspace{}});
  }
  EXPECT_FALSE(guard_.allowsWriting({workspace_, *domain::PathNormalizer::normalize(longText)}, root()));
}

// A probe that answers as the system does but says the volume ignores letter case.
class CaseFoldingProbe final : public files::FileSystemProbing {
 public:
  bool exists(const fs::path& path) const override { return system_.exists(path); }
  bool isDirectory(const fs::path& path) const override { return system_.isDirectory(path); }
  fs::path resolvingSymlinks(const fs::path& path) const override { return system_.resolvingSymlinks(path); }
  Presence presence(const fs::path& path) const override { return system_.presence(path); }
  bool foldsCase(const fs::path&) const override { return true; }

 private:
  files::SystemFileSystem system_;
};

// Where two spellings reach one folder, a read-only rule holds for both; a writable rule never widens.
TEST_F(PathGuardTest, ReadOnlyRulesIgnoreLetterCaseWhereTheVolumeDoes) {
  const PathGuard folding{std::make_shared<CaseFoldingProbe>()};
  const auto policy = AccessPolicy::build(AccessMode::readOnly,
                                          {*AccessRule::fromPath("Work", AccessMode::readWrite),
                                           *AccessRule::fromPath("Work/Archive", AccessMode::readOnly)});
  struct Row {
    std::string text;
    bool foldedWritable;
    bool exactWritable;
  };
  for (const auto& row : std::vector<Row>{{"Work/Archive/x", false, false},
                                          {"Work/ARCHIVE/x", false, true},
                                          {"Work/archive", false, true},
                                          {"Work/other", true, true},
                                          {"WORK/other", false, false}}) {
    EXPECT_EQ(folding.resolve(row.text, root(policy), PathGuard::Use::writing).has_value(),
              row.foldedWritable)
        << row.text;
    EXPECT_EQ(guard_.resolve(row.text, root(policy), PathGuard::Use::writing).has_value(), row.exactWritable)
        << row.text;
  }
  EXPECT_FALSE(folding.resolve("WORK", root(policy), PathGuard::Use::changingTree));
  EXPECT_FALSE(folding.resolve("work", root(policy), PathGuard::Use::changingTree));
}

// A volume that really ignores letter case: an ext4 image with casefold or a vfat image, mounted
// through a loop device (needs root and the kernel's support; skipped with the reason otherwise).
class CaseInsensitiveVolume {
 public:
  explicit CaseInsensitiveVolume(const fs::path& folder)
      : image_(folder / "volume.img"), mountPoint_(folder / "mnt") {
    if (::geteuid() != 0) {
      reason_ = "mounting a volume needs root";
      return;
    }
    fs::create_directories(mountPoint_);
    const std::string image = "'" + image_.string() + "'";
    const std::string mount = "mount -o loop " + image + " '" + mountPoint_.string() + "' 2>/dev/null";
    if (run("truncate -s 16M " + image + " && mkfs.ext4 -q -O casefold " + image + " 2>/dev/null && " +
            mount)) {
      mounted_ = true;
      fs::create_directories(mountPoint_ / "root");
      if (run("chattr +F '" + (mountPoint_ / "root").string() + "' 2>/dev/null")) return;
      reason_ = "the casefold attribute cannot be set";
      return;
    }
    if (run("rm -f " + image + " && truncate -s 16M " + image + " && mkfs.vfat " + image +
            " >/dev/null 2>&1 && " + mount)) {
      mounted_ = true;
      fs::create_directories(mountPoint_ / "root");
      return;
    }
    reason_ = "this kernel mounts neither an ext4 casefold image nor a vfat image (or mkfs.vfat is missing)";
  }
  ~CaseInsensitiveVolume() {
    if (mounted_) run("umount -d '" + mountPoint_.string() + "'");
  }
  bool ready() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }
  fs::path root() const { return mountPoint_ / "root"; }

 private:
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  fs::path image_;
  fs::path mountPoint_;
  bool mounted_ = false;
  std::string reason_;
};

TEST_F(PathGuardTest, ReadOnlyRulesIgnoreLetterCaseOnACaseInsensitiveVolume) {
  CaseInsensitiveVolume volume(outside());
  if (!volume.ready()) GTEST_SKIP() << volume.reason();
  fs::create_directories(volume.root() / "Archive");
  const files::SystemFileSystem probe;
  ASSERT_TRUE(probe.foldsCase(volume.root()));
  EXPECT_FALSE(probe.foldsCase(rootPath()));
  const auto policy =
      AccessPolicy::build(AccessMode::readWrite, {*AccessRule::fromPath("Archive", AccessMode::readOnly)});
  const PathGuard::Root caseless{workspace_, volume.root(), policy};
  for (const auto* text : {"Archive/x", "ARCHIVE/x", "archive/new.txt"}) {
    auto written = guard_.resolve(text, caseless, PathGuard::Use::writing);
    ASSERT_FALSE(written) << text;
    EXPECT_EQ(written.error(), domain::WorkspaceError{Case::readOnly{workspace_}}) << text;
  }
  EXPECT_FALSE(guard_.resolve("", caseless, PathGuard::Use::changingTree));
  EXPECT_TRUE(guard_.resolve("Other/x", caseless, PathGuard::Use::writing));
}

}  // namespace
}  // namespace qv::agent
