// The path guard on a real temporary tree: normalisation, the escape matrix, and access rules on both
// the lexical and the link-resolved path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace
}  // namespace qv::agent
