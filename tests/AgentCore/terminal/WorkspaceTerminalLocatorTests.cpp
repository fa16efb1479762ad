// Shared folders as terminal locations: which folder, which name, which sandbox, and what is refused.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <fstream>
#include <thread>

#include "AgentCore/terminal/WorkspaceTerminalLocator.h"
#include "AgentCore/workspaces/FolderBookmarks.h"
#include "FileService/WorkspaceStorage.h"
#include "support/TemporaryFolder.h"

namespace qv::agent {
namespace {

namespace fs = std::filesystem;
using terminal::TerminalWorkspaceLocation;

class LocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder.path() / "folder-on-disk/src/deep");
    fs::create_directories(folder.path() / "elsewhere/cache");
    std::ofstream(folder.path() / "folder-on-disk/notes.txt") << "text";
    fs::create_directory_symlink(folder.path() / "elsewhere/cache", folder.path() / "folder-on-disk/cache");
    registry = std::make_shared<WorkspaceRegistry>(
        std::make_shared<files::FileWorkspaceStorage>(folder.path() / "workspaces.json"),
        std::make_shared<FolderBookmarks>(), std::make_shared<files::SystemFileSystem>());
    auto fileSystem = std::make_shared<files::SystemFileSystem>();
    locator = std::make_shared<WorkspaceTerminalLocator>(registry, std::make_shared<PathGuard>(fileSystem), fileSystem);
    root = fs::canonical(folder.path() / "folder-on-disk");
  }

  template <class T>
  T run(concurrency::Async<T> operation) {
    asio::io_context context;
    auto future = asio::co_spawn(context, std::move(operation), asio::use_future);
    context.run();
    return future.get();
  }

  domain::WorkspaceID share(domain::AccessPolicy policy) {
    return registry->add(folder.path() / "folder-on-disk", "Shown Name", std::move(policy))->id;
  }

  test::TemporaryFolder folder;
  std::shared_ptr<WorkspaceRegistry> registry;
  std::shared_ptr<WorkspaceTerminalLocator> locator;
  fs::path root;
};

TEST_F(LocatorTest, TheRootShowsTheSharedNameAndAFolderItsOwn) {
  const auto workspace = share(domain::AccessPolicy::readWrite);
  auto atRoot = run(locator->location(workspace));
  ASSERT_TRUE(atRoot.has_value());
  EXPECT_EQ(atRoot->displayName, "Shown Name");
  EXPECT_TRUE(atRoot->sandbox.isUnrestricted());
  EXPECT_TRUE(atRoot->sandbox.rules.empty());
  auto emptyText = run(locator->location(workspace, ""));
  ASSERT_TRUE(emptyText.has_value());
  EXPECT_EQ(*emptyText, atRoot);

  auto nested = run(locator->location(workspace, "src/deep"));
  ASSERT_TRUE(nested.has_value() && nested->has_value());
  EXPECT_EQ((*nested)->displayName, "deep");
  EXPECT_EQ(fs::canonical((*nested)->directory), root / "src/deep");

  for (const std::string refused : {"notes.txt", "missing", "../elsewhere", "src/../../elsewhere", "cache"}) {
    auto answer = run(locator->location(workspace, refused));
    ASSERT_FALSE(answer.has_value()) << refused;
    EXPECT_EQ(answer.error(), domain::TerminalError{domain::TerminalErrorCase::invalidDirectory{}}) << refused;
  }
  const domain::WorkspaceID unknown{Uuid::random()};
  EXPECT_EQ(run(locator->location(unknown)), std::nullopt);
  auto unknownFolder = run(locator->location(unknown, "src"));
  ASSERT_TRUE(unknownFolder.has_value());
  EXPECT_EQ(*unknownFolder, std::nullopt);
}

TEST_F(LocatorTest, AReadOnlyShareIsSandboxedWithItsWritablePartsResolved) {
  auto writable = domain::AccessRule::fromPath("src", domain::AccessMode::readWrite);
  const auto workspace = share(domain::AccessPolicy::build(domain::AccessMode::readOnly, {*writable}));
  auto located = run(locator->location(workspace, "src/deep"));
  ASSERT_TRUE(located.has_value() && located->has_value());
  const auto& sandbox = (*located)->sandbox;
  EXPECT_FALSE(sandbox.isUnrestricted());
  EXPECT_EQ(sandbox.readablePaths(), std::vector<std::string>{root.string()});
  EXPECT_EQ(sandbox.writablePaths(), std::vector<std::string>{(root / "src").string()});

  // A read-only part of a writable share: only that part is listed.
  auto readOnlyPart = domain::AccessRule::fromPath("src", domain::AccessMode::readOnly);
  const auto second = registry->add(folder.path() / "elsewhere", "Other",
                                     domain::AccessPolicy::build(domain::AccessMode::readWrite, {*readOnlyPart}));
  ASSERT_TRUE(second.has_value());
  auto other = run(locator->location(second->id));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->sandbox.readablePaths(), std::vector<std::string>{(fs::canonical(folder.path() / "elsewhere") / "src").string()});
  EXPECT_TRUE(other->sandbox.writablePaths().empty());
}

}  // namespace
}  // namespace qv::agent
