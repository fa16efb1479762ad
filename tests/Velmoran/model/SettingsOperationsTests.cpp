// What the settings ask of the agent model beyond its owner actions: two rule changes that overlap both
// land, the database connections model is built once, and the workspace roots leave out folders that are
// gone.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>

#include "Velmoran/model/DatabaseConnectionsModel.h"
#include "Velmoran/model/ModelFixture.h"

namespace qv::app {
namespace {

struct SettingsOperations : testing::ModelFixture {};

TEST_F(SettingsOperations, TwoQuickRuleAdditionsAreBothKept) {
  const auto root = folder.path() / "Project";
  for (const auto* sub : {"docs", "build", "vendor", "assets"}) std::filesystem::create_directories(root / sub);
  auto added = workspaces->add(root, "Project", domain::AccessPolicy::readWrite);
  ASSERT_TRUE(added);
  // Started together, as two quick presses do; each reads the policy before the other has stored its own.
  auto first = model->addAccessRule(root / "docs", added->id, false);
  auto second = model->addAccessRule(root / "build", added->id, false);
  auto third = model->addAccessRule(root / "vendor", added->id, true);
  auto both = [](concurrency::Async<void> a, concurrency::Async<void> b, concurrency::Async<void> c) -> concurrency::Async<void> {
    auto executor = co_await asio::this_coro::executor;
    auto one = asio::co_spawn(executor, std::move(a), asio::use_awaitable);
    auto two = asio::co_spawn(executor, std::move(b), asio::use_awaitable);
    auto three = asio::co_spawn(executor, std::move(c), asio::use_awaitable);
    co_await std::move(one);
    co_await std::move(two);
    co_await std::move(three);
  };
  await(both(std::move(first), std::move(second), std::move(third)));
  const auto policy = workspaces->root(added->id)->policy;
  ASSERT_EQ(policy.rules.size(), 3u);
  std::vector<std::string> paths;
  for (const auto& rule : policy.rules) paths.push_back(rule.components.front());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"build", "docs", "vendor"}));
}

TEST_F(SettingsOperations, TheDatabaseModelIsBuiltOnceAndTheRootsLeaveOutFoldersThatAreGone) {
  auto first = model->databaseConnections();
  EXPECT_EQ(model->databaseConnections(), first);
  EXPECT_FALSE(first->hasStore()) << "no store in this composition";
  EXPECT_EQ(await(first->view()).failure, std::string(DatabaseConnectionsModel::unreadableText));

  std::filesystem::create_directories(folder.path() / "Kept");
  std::filesystem::create_directories(folder.path() / "Gone");
  ASSERT_TRUE(workspaces->add(folder.path() / "Kept", "Kept", domain::AccessPolicy::readWrite));
  ASSERT_TRUE(workspaces->add(folder.path() / "Gone", "Gone", domain::AccessPolicy::readWrite));
  std::filesystem::remove_all(folder.path() / "Gone");
  workspaces->refreshAvailability();
  const auto roots = await(model->workspaceRoots());
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].name, "Kept");
}

}  // namespace
}  // namespace qv::app
