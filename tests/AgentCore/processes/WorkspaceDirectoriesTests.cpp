// Working folders of managed processes: only writable folders inside registered workspaces.
#include <gtest/gtest.h>

#include "AgentCore/processes/WorkspaceDirectories.h"
#include "AgentCore/workspaces/PathGuard.h"
#include "Concurrency/BlockingIOExecutor.h"
#include "AgentCore/workspaces/SharedFoldersFixture.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;

class WorkspaceDirectoriesTest : public testing::SharedFoldersFixture {
 protected:
  std::shared_ptr<const PathGuard> guardian = std::make_shared<PathGuard>(std::make_shared<files::SystemFileSystem>());
};

TEST_F(WorkspaceDirectoriesTest, OnlyWritableFoldersInsideARegisteredWorkspaceResolve) {
  auto rules = domain::AccessPolicy::build(domain::AccessMode::readWrite,
                                           {*domain::AccessRule::fromPath("docs", domain::AccessMode::readOnly)});
  auto root = folder("work");
  fs::create_directories(root / "web" / "site");
  fs::create_directories(root / "docs");
  fs::create_symlink(folder("elsewhere"), root / "away");
  auto workspace = registry->add(root, "Work", rules);
  ASSERT_TRUE(workspace);
  const auto unknown = domain::WorkspaceID(Uuid::random());

  struct Row {
    domain::WorkspaceID workspace;
    std::vector<std::string> components;
    std::optional<std::string> location;  // none: refused
  };
  const std::vector<Row> rows = {
      {workspace->id, {}, root.string()},
      {workspace->id, {"web", "site"}, (root / "web" / "site").string()},
      {workspace->id, {"web", "..", "web"}, (root / "web").string()},
      {workspace->id, {"docs"}, std::nullopt},
      {workspace->id, {"..", "elsewhere"}, std::nullopt},
      {workspace->id, {"away"}, std::nullopt},
      {unknown, {}, std::nullopt},
  };
  for (const auto& row : rows) {
    auto resolved = WorkspaceDirectories::resolveNow(*registry, *guardian, {row.workspace, row.components});
    SCOPED_TRACE(::testing::PrintToString(row.components));
    if (!row.location) {
      ASSERT_FALSE(resolved);
      EXPECT_TRUE(std::holds_alternative<domain::ProcessErrorCase::invalidWorkingDirectory>(resolved.error()));
      continue;
    }
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->absolute, *row.location);
    EXPECT_EQ(resolved->path.workspace, workspace->id);
  }

  // The asynchronous form answers the same from the blocking executor.
  WorkspaceDirectories directories(registry, guardian,
                                   concurrency::BlockingIOExecutor::make(io.executor(), "qv.test.directories", 1));
  auto resolved = io.await(directories.resolveDirectory({workspace->id, {"web"}}));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->absolute, (root / "web").string());
  EXPECT_FALSE(io.await(directories.resolveDirectory({workspace->id, {"docs"}})));
}

}  // namespace
}  // namespace qv::agent
